/*
 * Cancel (one callback now, or the read-write check), cancel all (every
 * callback held with one file manager, one RPC per manager) and the
 * resynchronisation after lost state; the calls they make and the
 * callback layer's hooks.
 */
#include <cstring>

#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_ops_table.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"

/* ---- the calls ------------------------------------------------------------------ */

enum : orv_uint32_t {
    CALL_FLAGS = 6,
    INFLIGHT_BATCH = 1,
    // A request gives the same class to begin_counts and end_counts, so that the count it raised
    // is the one it lowers.
    INFLIGHT_CANCEL = 2,
    INFLIGHT_CANCEL_ALL = ORV_FS_CLIENT_FM_INFLIGHT_CANCEL_ALL,
};

// The arguments and the result must stay valid until the call has ended, which may be after this
// function returns. The callers below therefore keep both in the frame and not on a stack.
static orv_status_t real_cancel_callback(const char *realm, orv_fm_cancel_callback_args_t *args, orv_completion_t c,
                                         orv_fm_cancel_callback_res_t *res)
{
    return _orv_fm_cancel_callback(ORV_FILE_LINE, CALL_FLAGS, realm, 0, 0, nullptr, 0, nullptr, nullptr, args, c, res);
}
static orv_status_t real_cancel_callback_multi(const char *realm, orv_fm_cancel_callback_multi_args_t *args,
                                               orv_completion_t c, orv_fm_cancel_callback_multi_res_t *res)
{
    return _orv_fm_cancel_callback_multi(ORV_FILE_LINE, CALL_FLAGS, realm, 0, 0, nullptr, 0, nullptr, nullptr, args, c,
                                         res);
}
static orv_status_t real_cancel_all_callbacks(const char *realm, orv_fm_cancel_all_callbacks_args_t *args,
                                              orv_completion_t c, orv_fm_cancel_all_callbacks_res_t *res)
{
    return _orv_fm_cancel_all_callbacks(ORV_FILE_LINE, CALL_FLAGS, realm, 0, 0, nullptr, 0, nullptr, nullptr, args, c,
                                        res);
}
static const orv_fs_client_callback_cancel_calls_t real_calls = {real_cancel_callback, real_cancel_callback_multi,
                                                                 real_cancel_all_callbacks};
// The engines make their calls through this table, so an installed replacement is used from the
// next RPC on. It starts as a copy of real_calls, which is constant and is handed to the install
// function as the defaults.
orv_fs_client_callback_cancel_calls_t orv_fs_client_callback_cancel_calls = real_calls;

void orv_fs_client_callback_cancel_set_calls(const orv_fs_client_callback_cancel_calls_t *calls)
{
    orv_fs_client_ops_install(&orv_fs_client_callback_cancel_calls, &real_calls, calls);
}

/* ---- what the read-write check asks of the glue ------------------------------ */

static orv_status_t cancel_default_trylock(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }
static void cancel_default_unlock(orv_fs_client_cache_orvnode_t *) {}
// Judges by type and open count alone. The caller says whether it already holds the spinlock:
// rw_check does and passes ORV_TRUE, so that the lock is not taken twice. The range test depends
// on the order of the type values, so a type added between FILE and SOCKET is accepted without a
// change here.
orv_bool_t orv_fs_client_callback_default_safe_to_give_up(orv_fs_client_cache_orvnode_t *node, orv_bool_t spinlock_held)
{
    if (!spinlock_held)
        orv_spinlock_lock(&node->spinlock);
    const bool safe = node->type >= ORV_FS_CLIENT_ORVNODE_TYPE_FILE && node->type <= ORV_FS_CLIENT_ORVNODE_TYPE_SOCKET &&
                      node->open_count == 0;
    if (!spinlock_held)
        orv_spinlock_unlock(&node->spinlock);
    return safe ? ORV_TRUE : ORV_FALSE;
}
static orv_bool_t default_holds_dirty(orv_fs_client_cache_orvnode_t *node)
{
    // Takes the spinlock itself, so the caller must not hold it.
    orv_spinlock_lock(&node->spinlock);
    const bool dirty = node->sys_specific.dirty_pages > 0;
    orv_spinlock_unlock(&node->spinlock);
    return dirty ? ORV_TRUE : ORV_FALSE;
}
static const orv_fs_client_callback_cancel_ops_t default_cancel_ops = {
    cancel_default_trylock, cancel_default_unlock, orv_fs_client_callback_default_safe_to_give_up, default_holds_dirty};
static orv_fs_client_callback_cancel_ops_t cancel_ops = default_cancel_ops;

void orv_fs_client_callback_cancel_set_ops(const orv_fs_client_callback_cancel_ops_t *ops)
{
    orv_fs_client_ops_install(&cancel_ops, &default_cancel_ops, ops);
}

/* ---- shared ------------------------------------------------------------------- */

namespace {

bool cancel_layer_running() { return __atomic_load_n(&orv_fs_client_callback_handler_is_initted, __ATOMIC_ACQUIRE); }

void trace_cc(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CB_BREAK,
                        orv_fs_client_trace_insert__type_data_64_impl(
                            msg, obj != nullptr ? obj : &orv_fs_client_packed_args__zero_id, a, b));
}

// Copies 49 bytes whatever the length of the name, so a source that is not null must have that
// many readable bytes. The last byte stays 0 from the memset and ends even a name that fills the
// field. A null source leaves the name empty, which realm_arg turns into a null pointer.
void copy_realm(orv_uint8_t (&dst)[50], const orv_uint8_t *src)
{
    memset(dst, 0, sizeof(dst));
    if (src != nullptr)
        memcpy(dst, src, sizeof(dst) - 1);
}
/* An empty name is the default realm. */
const char *realm_arg(const orv_uint8_t (&name)[50]) { return name[0] != 0 ? (const char *)name : nullptr; }

// Called once a frame has been obtained, so the ways out before that have no count to take back.
// end_counts undoes the two steps in reverse order.
void begin_counts(orv_uint32_t fm_class)
{
    orv_fs_client_callback_async_cancel_begin();
    orv_fs_client_fm_inflight_begin(fm_class);
}
void end_counts(orv_uint32_t fm_class)
{
    orv_fs_client_fm_inflight_end(fm_class);
    orv_fs_client_callback_async_cancel_end();
}

/* ---- cancel ---------------------------------------------------------------------- */

struct cancel_part {
    // The frame keeps the realm name, object id, type and mount number but no pointer to the
    // orvnode. A read-write check may sleep more than once, and each round looks the orvnode up
    // again from these, so no reference is held during a delay.
    orv_uint8_t realm_name[50];
    orv_fm_cancel_callback_args_t req;
    orv_fm_cancel_callback_res_t res; /* its head is the call status record */
    orv_int32_t rw_check;
    orv_uint8_t obj_type;
    orv_fs_client_llapi_realm_t *realm;
    orv_uint32_t mount_number;
    // Counted before each sleep, so the traces of the first check already show 1.
    orv_uint32_t num_delays;
    orv_timespec_t delay;
    orv_status_t cancel_res;
    orv_fs_client_timeout_t timeout;
};

cancel_part *cancel_of(orv_fs_client_packed_args_t *pa) { return orv_fs_client_llapi_part<cancel_part>(pa->state); }

// The status of the delay has no effect on the check: the engine overwrites it with ORV_OK before
// it calls rw_check.
void cancel_delayed(orv_status_t status, void *pa, void *) { orv_fs_client_callback_cancel_engine(status, static_cast<orv_fs_client_packed_args_t *>(pa)); }

/* The check itself: the next state, and the status when it is DONE. */
orv_uint32_t rw_check(orv_fs_client_packed_args_t *pa, cancel_part *c, orv_status_t *status)
{
    // A return of 0 sends the engine to its failure exit, with the reason in status. Otherwise the
    // result is the next state: PREPARE_RW_CHECK to sleep and try again, PREPARE_CANCEL when the
    // callback has been taken off the orvnode, DONE when it stays.
    orv_fs_client_llapi_realm_t *realm = nullptr;
    orv_status_t rc = orv_fs_client_llapi_realm_entry_lookup_by_name(c->realm_name, &realm);
    if (rc != ORV_OK) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_rwcheck_fail__realm_not_found);
        *status = rc;
        return 0;
    }
    orv_fs_client_cache_orvnode_t *node = nullptr;
    rc = orv_fs_client_cache_orvnode_lookup_if_available(&c->req.obj_id,
                                                         (orv_fs_client_cache_orvnode_type_t)c->obj_type, 0, nullptr,
                                                         realm, (orv_int32_t)c->mount_number, &node);
    // The realm is needed for the lookup alone, so it is released before the result is looked at,
    // on success and failure alike.
    orv_fs_client_llapi_realm_release(&realm);
    if (rc != ORV_OK) {
        if (rc == ORV_FS_CLIENT_E_MOUNTPOINT_NOT_FOUND)
            ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_rwcheck_fail__mntpnt_not_found);
        else
            ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_rwcheck_fail__objid_not_found);
        *status = rc;
        return 0;
    }
    // A busy orvnode is not waited for: its reference is given back and the engine sleeps for
    // another delay. The in-flight mark stays set meanwhile, so other requests to check this
    // orvnode return at once.
    if (cancel_ops.vfs_level_trylock(node) != ORV_OK) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_rwcheck__sleep);
        orv_fs_client_cache_orvnode_shared_release(node);
        return ORV_FS_CLIENT_CALLBACK_CANCEL__PREPARE_RW_CHECK;
    }
    // Asked before the spinlock is taken, because the default of this hook takes that lock itself.
    const bool dirty = cancel_ops.holds_dirty_data(node);
    orv_uint32_t next;
    orv_spinlock_lock(&node->spinlock);
    // From here on a new check may be started for the orvnode. Clearing the mark in the same hold
    // as the decision means that a change made after this point can ask for a check of its own.
    node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_CANCEL_IN_FLIGHT;
    const bool writing = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HAS_WRITE_CAP) != 0 ||
                         (node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE && node->u.file.start_writes != 0);
    // The callback goes only if it is a read-write one on something other than a directory, and
    // nothing is open, being written or dirty. A file with open_count 0 but start_writes 1 keeps
    // it, and so does one with an EX callback; both end as ORV_FS_CLIENT_E_BUSY.
    if (node->callback.cb_type == ORV_FM_CB_TYPE_RW && node->type != ORV_FS_CLIENT_ORVNODE_TYPE_DIR &&
        cancel_ops.safe_to_give_up_callback(node, ORV_TRUE) && !writing && !dirty) {
        // The manager and the id are copied into the request before the fields are cleared, as the
        // RPC needs them afterwards. With both steps in one hold of the spinlock, no lookup can
        // find the callback once its cancel has been decided.
        c->req.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id_locked(node);
        c->req.callback_id = node->callback.cb_id;
        node->callback.cb_id = 0;
        node->callback.cb_client_handle = 0;
        node->callback.cb_type = ORV_FM_CB_TYPE_NONE;
        orv_spinlock_unlock(&node->spinlock);
        trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_CB__RWCHECK_CANCEL, &node->obj_id, c->req.callback_id,
                 c->num_delays);
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_rwcheck__worked);
        // Runs after the spinlock is released but still under the VFS-level lock, so the orvnode
        // learns that its callback is gone before the cancel is sent.
        orv_fs_client_coherent_compute_work_and_notify_callback_break(node, ORV_FM_CB_TYPE_NONE, 0,
                                                                      ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH);
        next = ORV_FS_CLIENT_CALLBACK_CANCEL__PREPARE_CANCEL;
    } else {
        orv_spinlock_unlock(&node->spinlock);
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_rwcheck_fail__orvnode_useful);
        trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_CB__RWCHECK_BUSY, &node->obj_id, c->num_delays, 0);
        *status = ORV_FS_CLIENT_E_BUSY; /* the RW callback stays */
        next = ORV_FS_CLIENT_CALLBACK_CANCEL__DONE;
    }
    cancel_ops.vfs_level_unlock(node);
    orv_fs_client_cache_orvnode_shared_release(node);
    return next;
}

void cancel_finish(orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_packed_args_put(pa);
    end_counts(INFLIGHT_CANCEL);
}

} // namespace

// Runs one cancel until a step has to wait or the frame ends. A plain cancel passes START,
// PREPARE_CANCEL, WAIT_FOR_CANCEL and DONE; a read-write check first goes through
// PREPARE_RW_CHECK, SLEEP_BEFORE_RW_CHECK and RW_CHECK, perhaps several times. The delay and the
// RPC closure come back in with the same frame and go on from the stored state. After a step
// returns ORV_E_IN_PROGRESS this call must not touch the frame, as the other thread may already
// have released it.
void orv_fs_client_callback_cancel_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    cancel_part *c = cancel_of(pa);
    for (;;) {
        switch (st->state) {
        case ORV_FS_CLIENT_CALLBACK_CANCEL__START:
            c->cancel_res = ORV_OK;
            memset(&c->res, 0, sizeof(c->res));
            // Stands until the answer overwrites it, so a result read too early shows as waiting
            // and not as ORV_OK.
            c->res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            st->state = c->rw_check ? ORV_FS_CLIENT_CALLBACK_CANCEL__PREPARE_RW_CHECK
                                    : ORV_FS_CLIENT_CALLBACK_CANCEL__PREPARE_CANCEL;
            continue;
        case ORV_FS_CLIENT_CALLBACK_CANCEL__PREPARE_CANCEL:
            ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(callback__cancels);
            // Stored before the call, because the closure may run before the call returns and must
            // find the next state in place.
            st->state = ORV_FS_CLIENT_CALLBACK_CANCEL__WAIT_FOR_CANCEL;
            status = orv_fs_client_callback_cancel_calls.cancel_callback(
                realm_arg(c->realm_name), &c->req,
                orv_completion_res(orv_fs_client_callback_cancel__cancel_callback_closure, pa, nullptr), &c->res);
            if (status == ORV_E_IN_PROGRESS)
                return;
            continue;
        case ORV_FS_CLIENT_CALLBACK_CANCEL__WAIT_FOR_CANCEL:
        case ORV_FS_CLIENT_CALLBACK_CANCEL__CHECK_CANCEL:
            st->state = ORV_FS_CLIENT_CALLBACK_CANCEL__DONE;
            // ORV_OK says here that the call went through; the manager's own verdict is in the
            // result record. A call that failed keeps its own status, as the record then holds no
            // answer.
            if (status == ORV_OK)
                status = c->res.status;
            c->cancel_res = status;
            continue;
        case ORV_FS_CLIENT_CALLBACK_CANCEL__PREPARE_RW_CHECK:
            c->num_delays++;
            st->state = ORV_FS_CLIENT_CALLBACK_CANCEL__SLEEP_BEFORE_RW_CHECK;
            // The next state is already stored here too. If the delay does not start, the loop
            // goes straight on to the check without a wait.
            if (orv_fs_client_internal_delayed_callback(&c->timeout, &c->delay, cancel_delayed, pa) ==
                ORV_E_IN_PROGRESS)
                return;
            continue;
        case ORV_FS_CLIENT_CALLBACK_CANCEL__SLEEP_BEFORE_RW_CHECK:
            st->state = ORV_FS_CLIENT_CALLBACK_CANCEL__RW_CHECK;
            continue;
        case ORV_FS_CLIENT_CALLBACK_CANCEL__RW_CHECK:
            status = ORV_OK;
            st->state = rw_check(pa, c, &status);
            // The failure exit is for a check that could not be made. A check that was made and
            // found the orvnode in use goes to DONE instead.
            if (st->state == 0)
                goto fail;
            c->cancel_res = status;
            continue;
        case ORV_FS_CLIENT_CALLBACK_CANCEL__DONE:
            trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_CB__STOP, &c->req.obj_id, c->req.callback_id,
                     (orv_uint64_t)(orv_uint32_t)c->cancel_res);
            cancel_finish(pa);
            return;
        default:
            status = ORV_E_INVAL;
            goto fail;
        }
    }
fail: {
    orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
    orv_fs_client_exception(status, 0, &report);
}
    ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_fail);
    cancel_finish(pa);
}

void orv_fs_client_callback_cancel__cancel_callback_closure(orv_fm_cancel_callback_res_t *, void *pa, void *)
{
    // The answer lies in the frame's res, so the engine gets ORV_OK and picks up the manager's
    // status from there.
    orv_fs_client_callback_cancel_engine(ORV_OK, static_cast<orv_fs_client_packed_args_t *>(pa));
}

// Starts a cancel in one of two forms. With rw_node the other arguments are ignored: the realm and
// object come from the orvnode, and rw_check reads the manager and callback id when it decides.
// Without it, mgr_id, realm_name and cb_id name the callback, and a null obj_node sends the zero
// object id. Nothing is returned to the caller; the outcome shows in traces and counters.
void orv_fs_client_callback_cancel(orv_fs_client_cache_orvnode_t *rw_node, orv_uint64_t mgr_id,
                                   orv_fs_client_cache_orvnode_t *obj_node, const orv_uint8_t *realm_name,
                                   orv_fm_cb_id_t cb_id)
{
    if (!cancel_layer_running())
        return;
    if (rw_node != nullptr) {
        orv_spinlock_lock(&rw_node->spinlock);
        if (rw_node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_CANCEL_IN_FLIGHT) {
            orv_spinlock_unlock(&rw_node->spinlock);
            return; /* one check per orvnode */
        }
        // Tested and set in one hold of the spinlock, so of two threads that ask at the same
        // moment just one goes on.
        rw_node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_CANCEL_IN_FLIGHT;
        cb_id = rw_node->callback.cb_id;
        orv_spinlock_unlock(&rw_node->spinlock);
        obj_node = rw_node;
        realm_name = rw_node->realm != nullptr ? rw_node->realm->name : nullptr;
    }
    const orv_stor_obj_id_t *obj = obj_node != nullptr ? &obj_node->obj_id : nullptr;
    trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_CB__START, obj, cb_id, rw_node != nullptr);
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__CB__CANCEL, 0);
    if (pa == nullptr) {
        trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_CB__STOP, obj, cb_id, ORV_E_NOMEM);
        // No engine will run to clear the mark, and if it stayed set each later check of this
        // orvnode would return at once.
        if (rw_node != nullptr) {
            orv_spinlock_lock(&rw_node->spinlock);
            rw_node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_CANCEL_IN_FLIGHT;
            orv_spinlock_unlock(&rw_node->spinlock);
        }
        return;
    }
    begin_counts(INFLIGHT_CANCEL);
    cancel_part *c = cancel_of(pa);
    memset(c, 0, sizeof(*c));
    // 200000000 ns, which is 0.2 s before the first check and again before each further try.
    c->delay = {0, 200000000};
    c->req.obj_id = obj != nullptr ? *obj : orv_fs_client_packed_args__zero_id;
    copy_realm(c->realm_name, realm_name);
    if (rw_node != nullptr) {
        c->rw_check = 1;
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancels_rwcheck);
        c->obj_type = rw_node->type;
        c->realm = rw_node->realm;
        c->mount_number = orv_fs_client_callback_mount_number(rw_node);
    } else {
        c->req.target_mgr = mgr_id;
        c->req.callback_id = cb_id;
    }
    pa->state->state = ORV_FS_CLIENT_CALLBACK_CANCEL__START;
    orv_fs_client_callback_cancel_engine(ORV_OK, pa);
}

/* ---- cancel all -------------------------------------------------------------------- */

namespace {

struct cancel_all_part {
    orv_fs_client_callback_done_t done;
    void *arg1, *arg2;
    orv_uint8_t realm_name[50];
    orv_fs_client_cache_orvnode_t *node;
    orv_fs_client_callback_fm_table_entry_t *entry; /* one reference */
    orv_fm_cancel_all_callbacks_args_t req;
    orv_uint32_t call_flags;
    orv_fm_cancel_all_callbacks_res_t res; /* its head is the call status record */
    // Set in the request that sends the RPC. The requests that share its answer keep 0.
    orv_int32_t leader;
    orv_int32_t holds; /* the answer's, and a resynchronisation's until its walk ends */
    orv_fs_client_packed_args_t *next; /* the entry's cancel_all_queue */
    // Space for the dispatch is part of the frame, so passing the answer on to a queued request
    // needs no allocation.
    orv_sock_alt_dispatch_data_t disp;
};

cancel_all_part *cancel_all_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<cancel_all_part>(pa->state);
}

// The end of a request without a completion, called by the thread that made it. A request with a
// completion ends in cancel_all_release, and a frame must go through just one of the two.
void cancel_all_finish(orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_packed_args_put(pa);
    end_counts(INFLIGHT_CANCEL_ALL);
}

/* A completion runs when its last holder lets the frame go: the answer,
 * and a resynchronisation whose walk still runs (its caller may stop the
 * layers the walk uses as soon as it is called). */
void cancel_all_release(orv_fs_client_packed_args_t *pa)
{
    cancel_all_part *a = cancel_all_of(pa);
    // A resynchronisation starts with 2 holds. If the answer comes during the walk, the count
    // falls to 1 and nothing happens; the end of the walk makes it 0 and runs the completion. In
    // the other order the answer runs it. A plain request starts with 1, so its answer is enough.
    if (__atomic_sub_fetch(&a->holds, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    // Copied out first, as the frame must not be read after the put. The completion gets ORV_OK
    // whatever the manager answered.
    orv_fs_client_callback_done_t done = a->done;
    void *a1 = a->arg1, *a2 = a->arg2;
    orv_fs_client_packed_args_put(pa);
    done(ORV_OK, a1, a2);
    end_counts(INFLIGHT_CANCEL_ALL); /* last: the stop waits for it */
}

/* What every request does once the RPC it shares has answered; the
 * completion (when there is one) gets 0. */
void cancel_all_complete(orv_fs_client_packed_args_t *pa)
{
    cancel_all_part *a = cancel_all_of(pa);
    orv_fs_client_callback_fm_table_entry_t *e = a->entry;
    orv_mutex_lock(&e->cancel_all_in_flight_lock);
    // The leader stores the result, dispatches the queued requests and ends the flight in one hold
    // of the lock. The dispatched requests come through this function too and need the same lock,
    // so they cannot get ahead of the result.
    if (a->leader) {
        e->cancel_all_result = a->res.status;
        // Requests are pushed at the head, so the newest is dispatched first: B queued before C
        // goes out after C. The queue is emptied here, and later requests start with a fresh one.
        auto *f = static_cast<orv_fs_client_packed_args_t *>(e->cancel_all_queue);
        e->cancel_all_queue = nullptr;
        while (f != nullptr) {
            orv_fs_client_packed_args_t *next = cancel_all_of(f)->next;
            orv_sock_alt_dispatch_noalloc(&cancel_all_of(f)->disp,
                                          orv_fs_client_callback_cancel_all_cbs_alt_dispatch_closure, f, nullptr);
            f = next;
        }
        // From here the next request becomes a leader and sends an RPC of its own.
        e->cancel_all_in_flight = 0;
    }
    e->cancel_all_waiters--;
    const orv_status_t result = e->cancel_all_result;
    trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_ALL_CBS__STOP, nullptr, e->mgr_id,
             (orv_uint64_t)(orv_uint32_t)result);
    // Wakes the threads that wait in cancel_all without a completion.
    orv_cond_broadcast(&e->cancel_all_in_flight_cond);
    orv_mutex_unlock(&e->cancel_all_in_flight_lock);
    // Dropped after the unlock, because the mutex lies in the entry and this may be the last
    // reference to it.
    _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
    a->entry = nullptr;
    if (result != ORV_OK && !orv_fs_client_exception_status_is_quiet(result))
        trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_ALL_CBS__STOP, nullptr, 0,
                 (orv_uint64_t)(orv_uint32_t)result);
    // Without a completion the frame stays, since the thread in cancel_all still uses it and
    // releases it there.
    if (a->done != nullptr)
        cancel_all_release(pa);
}

/* Without the layer check: the stop's cancel-all runs while the layer
 * stops. With held and a completion, the frame is held for the caller
 * too (*held), whose cancel_all_release lets the completion run. */
orv_status_t cancel_all(orv_fs_client_cache_orvnode_t *node, orv_fs_client_callback_fm_table_entry_t *e,
                        orv_uint32_t flags, orv_fs_client_callback_done_t done, void *arg1, void *arg2,
                        orv_fs_client_packed_args_t **held = nullptr)
{
    // An orvnode takes precedence over the entry that was passed in. One without a manager leads
    // to ORV_E_INVAL before anything is counted.
    if (node != nullptr) {
        orv_spinlock_lock(&node->spinlock);
        e = node->fm;
        orv_spinlock_unlock(&node->spinlock);
    }
    if (e == nullptr)
        return ORV_E_INVAL;
    orv_fs_client_callback_fm_table_lock();
    e->break_all_count++; /* every callback of that manager stops being valid at once */
    // Taken with the table lock held, hence ORV_FALSE. It keeps the entry until
    // cancel_all_complete drops it, or until the exit for lack of memory just below.
    _orv_fs_client_callback_fm_table_take_ref(e, ORV_FALSE);
    orv_fs_client_callback_fm_table_unlock();
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__CB__CANCEL_ALL, 0);
    // The raised break_all_count is not taken back here: the client stops using the callbacks
    // although no cancel was sent.
    if (pa == nullptr) {
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception(ORV_E_NOMEM, 0, &report);
        _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
        trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_ALL_CBS__STOP, nullptr, e->mgr_id, ORV_E_NOMEM);
        return ORV_E_NOMEM;
    }
    begin_counts(INFLIGHT_CANCEL_ALL);
    cancel_all_part *a = cancel_all_of(pa);
    memset(a, 0, sizeof(*a));
    a->done = done;
    a->arg1 = arg1;
    a->arg2 = arg2;
    copy_realm(a->realm_name, e->realm_name);
    a->node = node;
    a->entry = e;
    a->req.target_mgr = e->mgr_id;
    // The callback addresses can only come from a mount, so a request made with an entry alone
    // sends none.
    a->req.cb_addrs = node != nullptr && node->mountpoint != nullptr ? node->mountpoint->cb_addrs : nullptr;
    a->call_flags = CALL_FLAGS;
    a->res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
    a->holds = 1;
    // The second hold belongs to the caller, who must pass the frame to cancel_all_release. It is
    // set up before the request can be sent or queued, as the answer may come at any time after
    // that.
    if (held != nullptr && done != nullptr) {
        a->holds = 2;
        *held = pa;
    }

    orv_mutex_lock(&e->cancel_all_in_flight_lock);
    e->cancel_all_waiters++;
    // One RPC serves all requests that meet while it is under way. Example: A finds no flight and
    // sends; B has a completion and joins the queue; C has none and sleeps on the condition. The
    // answer to A ends all three. The flags sent are those of A, and the ones B and C asked for
    // are not looked at.
    if (e->cancel_all_in_flight == 0) {
        a->leader = 1;
        if (flags & ORV_FS_CLIENT_CALLBACK_CANCEL_ALL_FLAGS3)
            a->req.flags = 3;
        e->cancel_all_in_flight = 1;
        // The lock is released before the call, as the answer needs it and may come before the
        // call returns.
        orv_mutex_unlock(&e->cancel_all_in_flight_lock);
        ORV_FS_CLIENT_OPSTAT_INC(callback__cancel_all_send);
        trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_ALL_CBS__START, nullptr, e->mgr_id, a->req.flags);
        orv_status_t rc = orv_fs_client_callback_cancel_calls.cancel_all_callbacks(realm_arg(a->realm_name), &a->req,
                                                                  done != nullptr
                                                                      ? orv_completion_res(
                                                                            orv_fs_client_callback_cancel_all_cbs_closure,
                                                                            pa, nullptr)
                                                                      : orv_completion_t{},
                                                                  &a->res);
        // The closure now owns the request and may already have released the frame, so nothing of
        // it is read here.
        if (rc == ORV_E_IN_PROGRESS)
            return ORV_E_IN_PROGRESS;
        // cancel_all_complete takes the outcome from the result record, so a call that failed must
        // leave its status there for the waiting requests too.
        if (rc != ORV_OK)
            a->res.status = rc;
        cancel_all_complete(pa);
        // cancel_all_complete has already given up the answer's hold. Going on to
        // cancel_all_finish would release the frame and lower the counts a second time.
        if (done != nullptr)
            return ORV_E_IN_PROGRESS;
    } else if (done != nullptr) {
        trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_ALL_CBS__QUEUED, nullptr, e->mgr_id, 0);
        // Linked under the lock that the leader needs to take the queue, so a request is either in
        // the queue it dispatches or finds the flight over.
        a->next = static_cast<orv_fs_client_packed_args_t *>(e->cancel_all_queue);
        e->cancel_all_queue = pa;
        orv_mutex_unlock(&e->cancel_all_in_flight_lock);
        return ORV_E_IN_PROGRESS;
    } else {
        trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__CANCEL_ALL_CBS__WAIT, nullptr, e->mgr_id, 0);
        // A loop, because a wake-up does not prove the flight is over: waits can wake without
        // cause, and the requests that share an answer broadcast as well.
        while (e->cancel_all_in_flight != 0)
            orv_cond_wait(&e->cancel_all_in_flight_cond, &e->cancel_all_in_flight_lock);
        orv_mutex_unlock(&e->cancel_all_in_flight_lock);
        // Called after the unlock, since it takes the same lock. It lowers the waiter count and
        // drops the reference taken above.
        cancel_all_complete(pa);
    }
    cancel_all_finish(pa);
    return ORV_OK;
}

orv_status_t cancel_all_cbs(orv_fs_client_cache_orvnode_t *node, orv_fs_client_callback_fm_table_entry_t *entry,
                            orv_uint32_t flags, orv_fs_client_callback_done_t done, void *arg1, void *arg2,
                            orv_fs_client_packed_args_t **held)
{
    ORV_FS_CLIENT_OPSTAT_INC(callback__cancel_all_received);
    if (!cancel_layer_running())
        return ORV_E_NOT_INITTED;
    return cancel_all(node, entry, flags, done, arg1, arg2, held);
}

} // namespace

void orv_fs_client_callback_cancel_all_cbs_closure(orv_fm_cancel_all_callbacks_res_t *, void *pa, void *)
{
    cancel_all_complete(static_cast<orv_fs_client_packed_args_t *>(pa));
}

// The way in for a queued request, dispatched by the leader. The leader itself comes through the
// RPC closure above.
void orv_fs_client_callback_cancel_all_cbs_alt_dispatch_closure(void *pa, void *)
{
    cancel_all_complete(static_cast<orv_fs_client_packed_args_t *>(pa));
}

orv_status_t orv_fs_client_callback_cancel_all_cbs(orv_fs_client_cache_orvnode_t *node,
                                                   orv_fs_client_callback_fm_table_entry_t *entry, orv_uint32_t flags,
                                                   orv_fs_client_callback_done_t done, void *arg1, void *arg2)
{
    return cancel_all_cbs(node, entry, flags, done, arg1, arg2, nullptr);
}

/* ---- resynchronize ------------------------------------------------------------------ */

int orv_fs_client_callback_resync_cb_state_active_orvnode(void *, orv_fs_client_cache_orvnode_t *node)
{
    trace_cc(ORV_FS_CLIENT_TRACE_MSG_ORVNODE_CACHE__PURGE_ALL_NAMECACHE, &node->obj_id, node->type, 0);
    /* Names removed; under directories the negative names purged too. */
    orv_fs_client_coherent_notify_callback_break(
        node, node->type == ORV_FS_CLIENT_ORVNODE_TYPE_DIR
                  ? (orv_uint16_t)(ORV_FS_CLIENT_CB_WORK_NEGATIVE_NAMES | ORV_FS_CLIENT_CB_WORK_NAMES |
                                   ORV_FS_CLIENT_CB_WORK_DIR)
                  : (orv_uint16_t)(ORV_FS_CLIENT_CB_WORK_NAMES | ORV_FS_CLIENT_CB_WORK_DIR));
    // Unlike the break-all procedure, this one leaves the capabilities alone; the caller
    // deprecates those of the one orvnode it was given.
    return 0;
}

// Finds the manager through the orvnode or, without one, by id and realm, cancels all its
// callbacks if the flags ask for it, and then walks the cached orvnodes to drop their names. With
// a completion it returns ORV_E_IN_PROGRESS and the completion runs once, perhaps before this
// returns. Without one it returns what the cancel-all gave, or ORV_OK if none was asked for.
orv_status_t orv_fs_client_callback_resynchronize_cb_state(orv_fs_client_cache_orvnode_t *node,
                                                           const orv_uint64_t *mgr_id, const orv_uint8_t *realm_name,
                                                           orv_uint32_t flags, orv_status_t cause,
                                                           orv_fs_client_callback_done_t done, void *arg1, void *arg2)
{
    ORV_FS_CLIENT_OPSTAT_INC(callback__resync_cb_state);
    trace_cc(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__RESYNC, node != nullptr ? &node->obj_id : nullptr, flags,
             (orv_uint64_t)(orv_uint32_t)cause);
    orv_fs_client_callback_fm_table_entry_t *e = nullptr;
    if (node != nullptr) {
        orv_fs_client_callback_fm_table_lock();
        // The spinlock is taken inside the table lock, and code that needs both must keep this
        // order. The table lock is held until the reference is taken, so the entry read from the
        // orvnode cannot go in between.
        orv_spinlock_lock(&node->spinlock);
        e = node->fm;
        orv_spinlock_unlock(&node->spinlock);
        if (e != nullptr)
            _orv_fs_client_callback_fm_table_take_ref(e, ORV_FALSE);
        orv_fs_client_callback_fm_table_unlock();
        /* Without the capability layer there is nothing to deprecate (and
         * its locks do not exist), as for the break's deprecation. */
        if ((flags & ORV_FS_CLIENT_CALLBACK_RESYNC_DEPRECATE) && orv_fs_client_cap_check_initted())
            (void)orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, 11, nullptr, nullptr, nullptr);
    } else if (mgr_id != nullptr) {
        orv_fs_client_callback_fm_table_lock();
        // A successful query leaves a reference, as the branch above does by hand, so one drop
        // after the walk suits both.
        if (orv_fs_client_callback_fm_table_query(*mgr_id, realm_name, &e) != ORV_OK)
            e = nullptr;
        orv_fs_client_callback_fm_table_unlock();
    }
    // Without a manager there is nothing to cancel or walk. The completion still runs, inside this
    // call, so the caller must not hold a lock that it needs.
    if (e == nullptr) {
        if (done != nullptr)
            done(ORV_OK, arg1, arg2);
        return done != nullptr ? ORV_E_IN_PROGRESS : ORV_OK;
    }
    orv_status_t rc = ORV_OK;
    /* The cancel-all's frame while its completion (the caller's) waits for
     * the walk below. */
    orv_fs_client_packed_args_t *held = nullptr;
    if (flags & ORV_FS_CLIENT_CALLBACK_RESYNC_CANCEL_ALL) {
        // The entry is passed only when there is no orvnode, as cancel_all would otherwise replace
        // it with the orvnode's own. held gets the frame if there is a completion, which keeps
        // that completion from running before the walk ends.
        rc = cancel_all_cbs(node, node != nullptr ? nullptr : e, 0, done, arg1, arg2, &held);
        // A failure is logged and the walk still goes ahead, since dropping the cached names does
        // not depend on the manager.
        if (rc != ORV_OK && rc != ORV_E_IN_PROGRESS)
            orv_log(ORV_LOG_WARNING, 0,
                    "fs_client_resync_cb_state: while processing error ~E, cancel_all_cbs() failed with ~E \n", cause,
                    rc);
    }
    ORV_FS_CLIENT_OPSTAT_INC(orvnode__list_walk_on_resync_cb_state);
    orv_fs_client_cache_orvnode_walk_t walk{};
    walk.user_data = e;
    walk.flags = ORV_FS_CLIENT_ORVNODE_WALK_ALL;
    walk.proc = orv_fs_client_callback_resync_cb_state_active_orvnode;
    (void)orv_fs_client_cache_orvnode_list_walk(&walk);
    // Held through the walk because its user_data points to the entry.
    _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
    /* The completion went with the cancel-all (held until now), unless that
     * did not start. */
    if (held != nullptr)
        cancel_all_release(held);
    else if (done != nullptr && rc != ORV_E_IN_PROGRESS) {
        // Reached when no cancel-all was asked for, or when it failed before it had a frame.
        // Nobody else has the completion then, so it is called here with ORV_OK or with that
        // failure.
        done(rc, arg1, arg2);
        return ORV_E_IN_PROGRESS;
    }
    return rc;
}

/* ---- the callback layer's hooks --------------------------------------------------- */

orv_status_t orv_fs_client_callback_cancel_now_hook(orv_fs_client_callback_fm_table_entry_t *fm,
                                                    orv_fs_client_cache_orvnode_t *node, orv_fm_cb_id_t cb_id)
{
    if (fm == nullptr)
        return ORV_E_INVAL;
    orv_fs_client_callback_cancel(nullptr, fm->mgr_id, node, fm->realm_name, cb_id);
    // ORV_OK says that the cancel was handed over, not that the manager accepted it, as
    // orv_fs_client_callback_cancel reports nothing back.
    return ORV_OK;
}

void orv_fs_client_callback_rw_check_cancel_hook(orv_fs_client_cache_orvnode_t *node)
{
    // The zeros and nulls are ignored for a read-write check: the engine takes all it needs from
    // the orvnode.
    orv_fs_client_callback_cancel(node, 0, nullptr, nullptr, 0);
}

orv_status_t orv_fs_client_callback_cancel_all_cbs_hook(orv_fs_client_callback_fm_table_entry_t *fm)
{
    // Goes past the check that the layer is running, so it also works during a stop. It has no
    // completion, so if another cancel-all for this manager is in flight, the thread sleeps until
    // that one is answered.
    return cancel_all(nullptr, fm, 0, nullptr, nullptr, nullptr);
}
