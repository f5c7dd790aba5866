/*
 * Manager recovery requests: records of the requests (hashed by group and
 * by volume, listed in arrival order, completed ones on the done list until
 * the sweep finds them stale), the operations that call the realm manager
 * on the socket dispatch threads with their one-second retries, and the
 * module with its statistics dataset.
 *
 * A record is new (no operation yet), running, completed or superseded; a
 * stale record never matches a request. Every operation holds a reference
 * on its unit until it finishes.
 */
#include "mgr/common/orv_mgr_recovery.h"

#include <string.h>

#include <atomic>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_vhash.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_mc_config.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "net/orv_sock.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"

namespace {

// Turns recovery requests into realm-manager calls and suppresses repeats of requests already
// running or recently completed. orv_mgr_recovery_required finds or makes a record, binds it to an
// operation and dispatches op_run; the outcome comes back directly or through op_reply. Failures
// pass op_retry_rule, which ends the operation or sets a timer leading back to op_run, and
// op_finish is the single exit. Records, lists and counts are changed under orv_mgr_recovery_lock,
// statistics under their own spinlock. Shutdown clears active, then waits for operations and the
// sweep before anything they use is destroyed.
constexpr orv_mem_pool_id_t RECOVERY_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

// One remembered request. ic_flags holds both its state and which hashes it sits in, and rec_free
// relies on those bits to unlink it from the right places.
typedef struct orv_mgr_recovery_rec_s {
    orv_uint64_t dev_id;
    orv_uint32_t grp_id;
    orv_uint32_t vol_id;
    orv_uint16_t flags;
    // Decides between requests for the same target: a higher value supersedes this record, an
    // equal or lower one is covered by it.
    orv_uint64_t last_fsrc_ended;
    // Set at creation and again on success; staleness is measured from the second.
    orv_timespec_t time;
    orv_uint32_t ic_flags;
    // Used while the record is completed; the list links below are in use for its whole life.
    struct orv_mgr_recovery_rec_s *done_prev, *done_next;
    struct orv_mgr_recovery_rec_s *list_prev, *list_next;
    orv_vhash_holder_t grp_holder;
    orv_vhash_holder_t vol_holder;
} orv_mgr_recovery_rec_t;

// Everything one request needs across all its attempts. Arguments, deadline and result live here
// because a call may finish after op_run has returned.
typedef struct orv_mgr_recovery_op_s {
    orv_mgr_unit_t *unit;
    orv_uint16_t flags;
    orv_uint32_t vol_id;
    orv_uint64_t last_fsrc_ended;
    orv_stor_obj_id_grp_only_t grp;
    // Serves the log messages; the call itself is given grp.
    orv_stor_obj_id_t obj_id;
    // Null when the request had no last_fsrc_ended or no record could be allocated; the operation
    // then runs without suppressing repeats.
    orv_mgr_recovery_rec_t *rec;
    orv_timeout_t retry;
    orv_uint32_t retry_count;
    orv_sock_alt_dispatch_data_t dispatch;
    orv_timespec_t deadline;
    orv_rm_fsrc_mark_args_t args;
    orv_rm_fsrc_mark_res_t res;
} orv_mgr_recovery_op_t;

// Both pointers are null when the list is empty.
struct rec_list {
    orv_mgr_recovery_rec_t *first, *last;
};

orv_mutex_t orv_mgr_recovery_lock;
// Signalled when the last operation ends and when a sweep finds the module inactive;
// recovery_real_shutdown waits on it for both.
orv_cond_t orv_mgr_recovery_cond;
orv_spinlock_t orv_mgr_recovery_stats_spinlock;
orv_mgr_recovery_stats_t orv_mgr_recovery_stats;
// Raised as the last step of initialisation. While it is 0, rec_stale calls every record stale, so
// lookups match nothing.
orv_uint32_t active;
orv_vhash_table_t *recovery_rec_grp_hash;
orv_vhash_table_t *recovery_rec_vol_hash;
rec_list records, done_list;
/* Read by the dataset under the statistics lock only. */
std::atomic<orv_uint32_t> record_count;
// Counts an operation from before its first dispatch until op_finish, including the time it spends
// waiting for a retry.
orv_uint32_t orv_mgr_recovery_ops_in_progress;
orv_timeout_t sweep_timeout;
// Set while a sweep is pending, so one timer element is enough; shutdown waits for it to clear.
orv_uint32_t sweep_armed;
orv_freelist_t *orv_mgr_recovery_op_fl;
orv_freelist_t *orv_mgr_recovery_rec_freelist;
orv_shutdown_list_t *recovery_module_sl;

// The member pointer selects the counter. Callers may or may not hold orv_mgr_recovery_lock; where
// both are held, the recovery lock is taken first.
void stat_add(orv_uint64_t orv_mgr_recovery_stats_t::*field)
{
    orv_spinlock_lock(&orv_mgr_recovery_stats_spinlock);
    orv_mgr_recovery_stats.*field += 1;
    orv_spinlock_unlock(&orv_mgr_recovery_stats_spinlock);
}

// Uses the timeout module's clock because the results are passed back to it as absolute expiry
// times.
orv_timespec_t recovery_now(void)
{
    orv_timespec_t t;
    orv_timeout_gettime(&t);
    return t;
}

orv_timespec_t recovery_plus(orv_timespec_t a, orv_timespec_t b)
{
    a.ts_sec += b.ts_sec;
    a.ts_nsec += b.ts_nsec;
    // One carry is enough when both nanosecond parts are below a second: 10.7 s plus 1.5 s gives
    // 11 s and 1200000000 ns, which becomes 12.2 s.
    if (a.ts_nsec >= 1000000000) {
        a.ts_sec++;
        a.ts_nsec -= 1000000000;
    }
    return a;
}

bool after(orv_timespec_t a, orv_timespec_t b)
{
    // Strict, so equal times are not after each other; rec_stale depends on this at the exact
    // moment of expiry.
    return a.ts_sec > b.ts_sec || (a.ts_sec == b.ts_sec && a.ts_nsec > b.ts_nsec);
}

orv_timespec_t recovery_stale_time(void)
{
    // Ten minutes stands whenever the configuration getter leaves t untouched.
    orv_timespec_t t = {600, 0};
    orv_mgr_mc_recovery_rec_stale_time_get(&t);
    return t;
}

// Needs orv_mgr_recovery_lock for the flags and time. The order matters: inactivity and
// supersession override the state, and a record that has not completed does not age.
bool rec_stale(const orv_mgr_recovery_rec_t *r)
{
    if (!active || (r->ic_flags & ORV_MGR_RECOVERY_REC_SUPERSEDED))
        return true;
    if (!(r->ic_flags & ORV_MGR_RECOVERY_REC_COMPLETED))
        return false;
    orv_timespec_t st = recovery_stale_time();
    if (st.ts_sec == 0 && st.ts_nsec == 0)
        return false;
    // A record completed at 1000 s with a stale time of 600 s still matches at 1599 s and is stale
    // from exactly 1600 s.
    return !after(recovery_plus(r->time, st), recovery_now());
}

/* ---- lists and hashes ---- */

/* The record list and the done list, each through its own pair of links. */
template <orv_mgr_recovery_rec_t *orv_mgr_recovery_rec_t::*Prev, orv_mgr_recovery_rec_t *orv_mgr_recovery_rec_t::*Next>
void list_append(rec_list &l, orv_mgr_recovery_rec_t *r)
{
    // The member pointers choose which pair of links is used, so one record can be on both lists
    // at once.
    r->*Next = nullptr;
    r->*Prev = l.last;
    if (l.last != nullptr)
        l.last->*Next = r;
    else
        l.first = r;
    l.last = r;
}

template <orv_mgr_recovery_rec_t *orv_mgr_recovery_rec_t::*Prev, orv_mgr_recovery_rec_t *orv_mgr_recovery_rec_t::*Next>
void list_unlink(rec_list &l, orv_mgr_recovery_rec_t *r)
{
    if (r->*Prev != nullptr)
        (r->*Prev)->*Next = r->*Next;
    else
        l.first = r->*Next;
    if (r->*Next != nullptr)
        (r->*Next)->*Prev = r->*Prev;
    else
        l.last = r->*Prev;
    // Cleared after the neighbours are joined, since both links are read until then.
    r->*Prev = r->*Next = nullptr;
}

constexpr auto done_append = list_append<&orv_mgr_recovery_rec_t::done_prev, &orv_mgr_recovery_rec_t::done_next>;
constexpr auto done_unlink = list_unlink<&orv_mgr_recovery_rec_t::done_prev, &orv_mgr_recovery_rec_t::done_next>;
constexpr auto records_append = list_append<&orv_mgr_recovery_rec_t::list_prev, &orv_mgr_recovery_rec_t::list_next>;
constexpr auto records_unlink = list_unlink<&orv_mgr_recovery_rec_t::list_prev, &orv_mgr_recovery_rec_t::list_next>;

// Folds the halves of the device number together with the group: device 0x0000000500000002 and
// group 1 give 5 ^ 2 ^ 1 = 6. Insert, query and delete must agree on it, so a hashed record's
// device and group must not change.
orv_uint32_t grp_hval(orv_uint64_t dev, orv_uint32_t grp)
{
    return (orv_uint32_t)((dev >> 32) ^ dev ^ grp);
}

// What a lookup compares. The flags are part of it, so a recommended and a mandated request for
// one group have separate records.
struct key {
    orv_uint64_t dev_id;
    orv_uint32_t grp_id, vol_id;
    orv_uint16_t flags;
};

orv_vhash_status_t grp_match(void *rock, void *item)
{
    auto *k = static_cast<key *>(rock);
    auto *r = static_cast<orv_mgr_recovery_rec_t *>(item);
    // Stale records are passed over, which lets a superseded record stay in the table beside its
    // replacement until its operation ends.
    bool m = r->dev_id == k->dev_id && r->grp_id == k->grp_id && r->flags == k->flags && !rec_stale(r);
    return m ? nullptr : orv_vhash_status(88);
}

orv_vhash_status_t vol_match(void *rock, void *item)
{
    auto *k = static_cast<key *>(rock);
    auto *r = static_cast<orv_mgr_recovery_rec_t *>(item);
    // The group is not compared: this serves requests that name just a volume, and a record for a
    // group with that volume number answers them too.
    bool m = r->vol_id == k->vol_id && r->flags == k->flags && !rec_stale(r);
    return m ? nullptr : orv_vhash_status(88);
}

// Lock held. Takes the record out of everything it is linked in before it returns to the freelist;
// a running record must not come here, because its operation still points at it.
void rec_free(orv_mgr_recovery_rec_t *r)
{
    r->ic_flags &= ~(orv_uint32_t)(ORV_MGR_RECOVERY_REC_SUPERSEDED | ORV_MGR_RECOVERY_REC_NEW);
    ORV_ASSERT(!(r->ic_flags & ORV_MGR_RECOVERY_REC_RUNNING));
    if (r->ic_flags & ORV_MGR_RECOVERY_REC_IN_GRP_HASH)
        orv_vhash_delete_nolock(recovery_rec_grp_hash, grp_hval(r->dev_id, r->grp_id), r);
    // The volume number is its own hash value, so it must be the one the record was inserted
    // under.
    if (r->ic_flags & ORV_MGR_RECOVERY_REC_IN_VOL_HASH)
        orv_vhash_delete_nolock(recovery_rec_vol_hash, r->vol_id, r);
    if (r->ic_flags & ORV_MGR_RECOVERY_REC_COMPLETED)
        done_unlink(done_list, r);
    records_unlink(records, r);
    record_count--;
    orv_freelist_put(orv_mgr_recovery_rec_freelist, r);
}

void sweep_arm(void);

// Frees the expired records on the done list, then sets the next sweep, or tells a waiting
// shutdown that none is pending.
void sweep_fire(orv_timeout_t *, void *, void *)
{
    orv_mutex_lock(&orv_mgr_recovery_lock);
    orv_timeout_cancel_noblock(&sweep_timeout);
    sweep_armed = 0;
    for (orv_mgr_recovery_rec_t *r = done_list.first; r != nullptr;) {
        // Read first, because rec_free clears the links and gives the record away.
        orv_mgr_recovery_rec_t *next = r->done_next;
        if (rec_stale(r)) {
            ORV_ASSERT(!(r->ic_flags & ORV_MGR_RECOVERY_REC_RUNNING));
            stat_add(&orv_mgr_recovery_stats_t::recovery_required_expired);
            rec_free(r);
        }
        r = next;
    }
    // With the module inactive every record on the done list was stale, so the list is empty by
    // now.
    if (active)
        sweep_arm();
    else
        orv_cond_broadcast(&orv_mgr_recovery_cond);
    orv_mutex_unlock(&orv_mgr_recovery_lock);
}

/* Lock held. A stale time of 0 keeps completed records until shutdown:
 * the sweep then looks once a minute, finding nothing. */
void sweep_arm(void)
{
    // Sweeps are set when there is a completed record to watch, one at a time.
    if (!active || sweep_armed || done_list.first == nullptr)
        return;
    orv_timespec_t st = recovery_stale_time();
    if (st.ts_sec == 0 && st.ts_nsec == 0)
        st.ts_sec = 60;
    // Counted from now, not from the oldest record. With 600 s, a sweep set at 100 s fires at 700
    // s; a record completed at 400 s survives it, is ignored by lookups from 1000 s and is freed
    // at 1300 s.
    orv_timeout_add(sweep_fire, nullptr, nullptr, recovery_plus(recovery_now(), st), orv_timespec_t{0, 0},
                    ORV_TIMEOUT_FLAG_ABSOLUTE, &sweep_timeout);
    sweep_armed = 1;
}

/* ---- operations ---- */

void op_run(void *arg1, void *);

// Takes orv_mgr_recovery_lock itself, so callers must not hold it, and op must not be touched
// afterwards.
void op_finish(orv_mgr_recovery_op_t *op, orv_status_t status)
{
    // Saved because op goes back to the freelist before the unit is released.
    orv_mgr_unit_t *unit = op->unit;
    orv_mutex_lock(&orv_mgr_recovery_lock);
    orv_mgr_recovery_rec_t *r = op->rec;
    if (r != nullptr) {
        r->ic_flags &= ~(orv_uint32_t)ORV_MGR_RECOVERY_REC_RUNNING;
        // A failed request is forgotten so that the next one tries afresh. A superseded record
        // goes even on success, as a newer one stands for the target.
        if (status != ORV_OK || (r->ic_flags & ORV_MGR_RECOVERY_REC_SUPERSEDED)) {
            rec_free(r);
        } else {
            // The record stays behind to absorb repeats, with its age starting at completion.
            r->time = recovery_now();
            done_append(done_list, r);
            r->ic_flags |= ORV_MGR_RECOVERY_REC_COMPLETED;
            sweep_arm();
        }
    }
    orv_timeout_cancel(&op->retry);
    orv_timeout_elem_uninit(&op->retry);
    orv_rm_fsrc_mark_res_free(&op->res);
    orv_freelist_put(orv_mgr_recovery_op_fl, op);
    ORV_ASSERT_TAG(orv_mgr_recovery_ops_in_progress > 0, "orv_mgr_recovery_ops_in_progress > 0");
    // Falls after the operation's resources are returned, so shutdown cannot destroy the freelist
    // before them.
    if (--orv_mgr_recovery_ops_in_progress == 0)
        orv_cond_broadcast(&orv_mgr_recovery_cond);
    orv_mutex_unlock(&orv_mgr_recovery_lock);
    // Drops the reference orv_mgr_recovery_required took, outside the lock.
    orv_mgr_unit_release(unit);
}

// Hands the next attempt to a dispatch thread, so the realm-manager call is not made from the
// timer.
void retry_fire(orv_timeout_t *, void *arg1, void *)
{
    auto *op = static_cast<orv_mgr_recovery_op_t *>(arg1);
    orv_timeout_cancel_noblock(&op->retry);
    op->retry_count++;
    orv_sock_alt_dispatch_noalloc(&op->dispatch, op_run, op, nullptr);
}

bool rm_status(orv_status_t st) { return st >= 11000 && st <= 11499; }

/* A failed call: finished on the realm manager's own refusals, else
 * retried in a second while the unit lives. */
void op_retry_rule(orv_mgr_recovery_op_t *op, orv_status_t st)
{
    // Statuses 11000 to 11499 end the operation, except 11041 and 11142. So 11007 is final, while
    // 11041 and a timeout such as 92 are tried again.
    if (rm_status(st) && st != 11041 && st != 11142) {
        op_finish(op, st);
        return;
    }
    // Checked before the timer is set, so retries do not go on for a unit that is no longer live.
    orv_status_t live = orv_mgr_unit_check_live(op->unit);
    if (live != ORV_OK) {
        op_finish(op, live);
        return;
    }
    /* Fine-grained: the wheel's second slots would make it one to two. */
    orv_timeout_add_fine_grain(retry_fire, op, nullptr, recovery_plus(recovery_now(), orv_timespec_t{1, 0}),
                               orv_timespec_t{0, 0}, ORV_TIMEOUT_FLAG_ABSOLUTE, &op->retry);
}

// Completion of a call that returned ORV_E_IN_PROGRESS; d1 is the operation that op_run passed as
// the callback argument.
void op_reply(void *res, void *d1, void *)
{
    auto *op = static_cast<orv_mgr_recovery_op_t *>(d1);
    // Read before anything else, since op_finish frees the result.
    orv_status_t st = static_cast<orv_rm_fsrc_mark_res_t *>(res)->status;
    if (st == ORV_OK) {
        stat_add(&orv_mgr_recovery_stats_t::recovery_fsrc_mark_succeeded);
        op_finish(op, ORV_OK);
        return;
    }
    stat_add(&orv_mgr_recovery_stats_t::recovery_fsrc_mark_failed);
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
            "mgr: RM call to do recovery for ~M (~u ~lu ~I), flags 0x~hx, retry count ~u failed: ~E\n",
            &op->unit->mgr_id, op->vol_id, (unsigned long)op->last_fsrc_ended, &op->obj_id, op->flags,
            op->retry_count, st);
    op_retry_rule(op, st);
}

// Runs one attempt, for the first dispatch and for each retry, so every condition is checked anew
// each time.
void op_run(void *arg1, void *)
{
    auto *op = static_cast<orv_mgr_recovery_op_t *>(arg1);
    orv_status_t st = orv_mgr_unit_check_live(op->unit);
    // This check lets operations waiting for a retry drain during shutdown: the next attempt ends
    // here instead of calling.
    if (st == ORV_OK && !active)
        st = ORV_E_MGR_SHUTTING_DOWN;
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mgr: could not reference running to dispatch recovery for ~M (~u ~lu ~I), flags 0x~hx, retry count "
                "~u: ~E\n",
                &op->unit->mgr_id, op->vol_id, (unsigned long)op->last_fsrc_ended, &op->obj_id, op->flags,
                op->retry_count, st);
        op_finish(op, st);
        return;
    }
    orv_mutex_lock(&orv_mgr_recovery_lock);
    if (op->rec != nullptr) {
        ORV_ASSERT(op->rec->ic_flags & ORV_MGR_RECOVERY_REC_RUNNING);
        // A newer request has its own operation, so this one stops. Passing ORV_OK does not keep
        // the record, because op_finish frees superseded ones regardless.
        if (op->rec->ic_flags & ORV_MGR_RECOVERY_REC_SUPERSEDED) {
            stat_add(&orv_mgr_recovery_stats_t::recovery_required_stale_at_call);
            stat_add(&orv_mgr_recovery_stats_t::recovery_required_superceded);
            // Released first because op_finish takes the same lock.
            orv_mutex_unlock(&orv_mgr_recovery_lock);
            op_finish(op, ORV_OK);
            return;
        }
    }
    orv_mutex_unlock(&orv_mgr_recovery_lock);
    op->args.vol_id = op->vol_id;
    op->args.flags = op->flags;
    op->args.grp_id = op->grp;
    op->args.last_fsrc_ended = op->last_fsrc_ended;
    // Gives back the previous attempt's result before the space is reused; on the first attempt it
    // is still all zeroes.
    orv_rm_fsrc_mark_res_free(&op->res);
    memset(&op->res, 0, sizeof(op->res));
    // Each attempt gets a full minute of its own, whatever earlier ones used up.
    op->deadline = recovery_plus(recovery_now(), orv_timespec_t{60, 0});
    stat_add(&orv_mgr_recovery_stats_t::recovery_fsrc_mark_called);
    st = orv_mgr_recovery_fsrc_mark_proc(op->unit, &op->deadline, &op->args, op, op_reply, &op->res);
    // The operation now belongs to op_reply, which may already have finished it, so op must not be
    // touched here.
    if (st == ORV_E_IN_PROGRESS)
        return;
    // ORV_OK from the call means just that a reply is present; the realm manager's verdict is in
    // the result.
    if (st == ORV_OK)
        st = op->res.status;
    if (st == ORV_OK) {
        op_finish(op, ORV_OK);
        return;
    }
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
            "mgr: RM call to do recovery for ~M (vol ~u last_fsrc_ended ~lu grp ~I), flags 0x~hx, retry count ~u "
            "failed: ~E\n",
            &op->unit->mgr_id, op->vol_id, (unsigned long)op->last_fsrc_ended, &op->obj_id, op->flags,
            op->retry_count, st);
    op_retry_rule(op, st);
}

// Makes the real call with the unit's credentials. op_run reaches it through
// orv_mgr_recovery_fsrc_mark_proc, so another procedure can take its place.
orv_status_t fsrc_mark_default(orv_mgr_unit_t *unit, orv_timespec_t *deadline, orv_rm_fsrc_mark_args_t *args,
                               void *cb_arg, orv_gen_cli_chunk_cb_t done, orv_rm_fsrc_mark_res_t *res)
{
    return _orv_rm_fsrc_mark(ORV_FILE_LINE, 0, 0, 0, nullptr, unit->creds, 0, deadline, args, cb_arg, nullptr, done,
                             res);
}

/* ---- the module ---- */

void recovery_stats_marshall(void *in, void *out)
{
    // The dataset is registered with the statistics spinlock, so taking the recovery lock here
    // would reverse the order used elsewhere; the atomic count avoids that.
    auto *s = static_cast<orv_mgr_recovery_stats_t *>(in);
    orv_mgr_recovery_stats_t copy = *s;
    copy.recovery_required_rec_cnt = record_count.load();
    orv_mgr_recovery_stats_t_marshall(&copy, static_cast<orv_otw_t *>(out));
}

void free_all_records(void *)
{
    orv_mutex_lock(&orv_mgr_recovery_lock);
    while (records.first != nullptr) {
        // rec_free asserts that a record is not running, so the bit is dropped first.
        records.first->ic_flags &= ~(orv_uint32_t)ORV_MGR_RECOVERY_REC_RUNNING;
        rec_free(records.first);
    }
    orv_mutex_unlock(&orv_mgr_recovery_lock);
}

void deactivate(void *)
{
    orv_mutex_lock(&orv_mgr_recovery_lock);
    active = 0;
    orv_mutex_unlock(&orv_mgr_recovery_lock);
}

// Creates a freelist and puts its destruction on sl. The statistics are registered once that has
// worked; a failure there does not fail the call.
orv_status_t recovery_make_freelist(size_t size, size_t keep, const char *name, orv_freelist_t **fl,
                                    orv_shutdown_list_t *sl)
{
    if (orv_freelist_create(0, size, keep, keep, RECOVERY_POOL, nullptr, nullptr, nullptr, 0, fl) != ORV_OK) {
        *fl = nullptr;
        return ORV_E_NOMEM;
    }
    orv_status_t st = orv_shutdown_freelist(sl, nullptr, fl);
    if (st == ORV_OK)
        _orv_debug_data_freelist_stats_register_name_warn("mgr", ORV_FILE_LINE, *fl, name, sl);
    return st;
}

// Each step puts its undoing on sl and the first failure returns at once, leaving
// recovery_real_init to run the list. Since the list runs newest first, the order here is also the
// reverse order of teardown.
orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    active = 0;
    orv_status_t st;
    if ((st = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK)
        return st;
    orv_timeout_elem_init(&sweep_timeout);
    if ((st = orv_shutdown_proc(sl, nullptr, orv_timeout_elem_uninit_auto, &sweep_timeout)) != ORV_OK ||
        (st = orv_mgr_rpc_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_mgr_mc_config_init_on_shutdown_list(sl)) != ORV_OK)
        return st;
    orv_mgr_recovery_ops_in_progress = 0;
    // The freelists come before the hashes and free_all_records, so they still exist when the
    // remaining records are returned to them.
    if ((st = orv_mutex_init_on_shutdown_list(&orv_mgr_recovery_lock, sl)) != ORV_OK ||
        (st = orv_cond_init_on_shutdown_list(&orv_mgr_recovery_cond, sl)) != ORV_OK ||
        (st = recovery_make_freelist(sizeof(orv_mgr_recovery_op_t), 1, "orv_mgr_recovery_op_fl",
                                     &orv_mgr_recovery_op_fl, sl)) != ORV_OK ||
        (st = recovery_make_freelist(sizeof(orv_mgr_recovery_rec_t), 32, "orv_mgr_recovery_rec_freelist",
                                     &orv_mgr_recovery_rec_freelist, sl)) != ORV_OK)
        return st;
    memset(&orv_mgr_recovery_stats, 0, sizeof(orv_mgr_recovery_stats));
    records = rec_list{nullptr, nullptr};
    done_list = rec_list{nullptr, nullptr};
    record_count = 0;
    sweep_armed = 0;
    if ((st = orv_spinlock_init_on_shutdown_list(&orv_mgr_recovery_stats_spinlock, sl)) != ORV_OK)
        return st;
    // The tables must outlive free_all_records, which deletes from them, so they are registered
    // ahead of it.
    if ((st = orv_vhash_create(grp_match, nullptr, nullptr, orv_vhash_malloc, orv_vhash_free,
                               offsetof(orv_mgr_recovery_rec_t, grp_holder), &recovery_rec_grp_hash,
                               "recovery_rec_grp_hash")) != ORV_OK ||
        (st = orv_shutdown_vhash(sl, nullptr, &recovery_rec_grp_hash)) != ORV_OK ||
        (st = orv_vhash_create(vol_match, nullptr, nullptr, orv_vhash_malloc, orv_vhash_free,
                               offsetof(orv_mgr_recovery_rec_t, vol_holder), &recovery_rec_vol_hash,
                               "recovery_rec_vol_hash")) != ORV_OK ||
        (st = orv_shutdown_vhash(sl, nullptr, &recovery_rec_vol_hash)) != ORV_OK ||
        (st = orv_shutdown_proc(sl, nullptr, free_all_records, nullptr)) != ORV_OK)
        return st;
    orv_debug_data_marshalling_proc_t get, none;
    get.void_proc = recovery_stats_marshall;
    none.void_proc = nullptr;
    _orv_debug_data_fixed_register_warn("mgr_recovery", ORV_FILE_LINE, "mgr_recovery_stats", &orv_mgr_recovery_stats,
                                        sizeof(orv_mgr_recovery_stats), sizeof(orv_mgr_recovery_stats_t_otw_t),
                                        &orv_mgr_recovery_stats_spinlock, ORV_DEBUG_DATA_LOCK_SPINLOCK, ORV_FALSE,
                                        get, none, orv_debug_data_generic_zeroing_proc, sl);
    if ((st = orv_shutdown_proc(sl, nullptr, deactivate, nullptr)) != ORV_OK)
        return st;
    // Everything a request touches exists by now, so requests may be accepted.
    orv_mutex_lock(&orv_mgr_recovery_lock);
    active = 1;
    orv_mutex_unlock(&orv_mgr_recovery_lock);
    return ORV_OK;
}

orv_status_t recovery_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &recovery_module_sl);
    if (st != ORV_OK)
        return st;
    if ((st = init_steps(recovery_module_sl)) != ORV_OK) {
        // Undoes just the steps that were completed; the pointer is cleared so that no finished
        // list is left behind.
        orv_shutdown_list_run(recovery_module_sl, 0);
        recovery_module_sl = nullptr;
    }
    return st;
}

// Drains first and destroys after: operations and the sweep use the lock, the freelists and the
// tables that the list takes down.
void recovery_real_shutdown(void)
{
    orv_mutex_lock(&orv_mgr_recovery_lock);
    active = 0;
    // Brings the sweep forward, as it could otherwise be a whole stale time away.
    if (sweep_armed)
        orv_timeout_fire_asap(&sweep_timeout);
    // Both conditions share one condition variable, so a wakeup for one must test the other again.
    // An operation between attempts ends when its retry reaches op_run.
    while (orv_mgr_recovery_ops_in_progress > 0 || sweep_armed)
        orv_cond_wait(&orv_mgr_recovery_cond, &orv_mgr_recovery_lock);
    orv_mutex_unlock(&orv_mgr_recovery_lock);
    orv_timeout_cancel(&sweep_timeout);
    orv_shutdown_list_t *sl = recovery_module_sl;
    recovery_module_sl = nullptr;
    orv_shutdown_list_run(sl, 0);
}

void recovery_shutdown_auto(void *) { orv_mgr_recovery_shutdown(); }

orv_layer_t recovery_layer = ORV_LAYER_INITIALIZER("orv_mgr_recovery_init", "orv_mgr_recovery_module_refcount > 0",
                                                   recovery_real_init, recovery_real_shutdown, recovery_shutdown_auto);

// Lock held. Returns null when no record can be had; otherwise the record is new, listed and
// counted, and the caller must start or free it before unlocking.
orv_mgr_recovery_rec_t *rec_new(const key &k, orv_uint64_t last_fsrc_ended)
{
    auto *r = static_cast<orv_mgr_recovery_rec_t *>(orv_freelist_get(orv_mgr_recovery_rec_freelist));
    if (r == nullptr)
        return nullptr;
    memset(r, 0, sizeof(*r));
    r->dev_id = k.dev_id;
    r->grp_id = k.grp_id;
    r->vol_id = k.vol_id;
    r->flags = k.flags;
    r->last_fsrc_ended = last_fsrc_ended;
    r->time = recovery_now();
    r->ic_flags = ORV_MGR_RECOVERY_REC_NEW;
    // Zero means not given. A record with both a group and a volume goes into both tables and can
    // be found by either.
    if (k.dev_id != 0 || k.grp_id != 0) {
        orv_vhash_insert_nolock(recovery_rec_grp_hash, grp_hval(k.dev_id, k.grp_id), r);
        r->ic_flags |= ORV_MGR_RECOVERY_REC_IN_GRP_HASH;
    }
    if (k.vol_id != 0) {
        orv_vhash_insert_nolock(recovery_rec_vol_hash, k.vol_id, r);
        r->ic_flags |= ORV_MGR_RECOVERY_REC_IN_VOL_HASH;
    }
    records_append(records, r);
    record_count++;
    return r;
}

} // namespace

// A replacement must keep the contract op_run expects: return ORV_E_IN_PROGRESS and call back
// later, or return with the result filled in.
orv_mgr_recovery_fsrc_mark_proc_t orv_mgr_recovery_fsrc_mark_proc = fsrc_mark_default;

orv_status_t orv_mgr_recovery_init(void) { return orv_layer_init(&recovery_layer); }
void orv_mgr_recovery_shutdown(void) { orv_layer_shutdown(&recovery_layer); }
orv_status_t orv_mgr_recovery_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&recovery_layer, sl);
}
orv_bool_t orv_mgr_recovery_initted(void) { return orv_layer_check_initted(&recovery_layer); }

void orv_mgr_recovery_stats_get(orv_mgr_recovery_stats_t *out)
{
    // Holds off rec_new and rec_free, so the record count and the counters belong to the same
    // moment.
    orv_mutex_lock(&orv_mgr_recovery_lock);
    orv_spinlock_lock(&orv_mgr_recovery_stats_spinlock);
    *out = orv_mgr_recovery_stats;
    out->recovery_required_rec_cnt = record_count.load();
    orv_spinlock_unlock(&orv_mgr_recovery_stats_spinlock);
    orv_mutex_unlock(&orv_mgr_recovery_lock);
}

// Reports no status to the caller: a request that cannot be started is logged or dropped. On
// success the work goes on asynchronously with its own reference on unit.
void orv_mgr_recovery_required(const char *file, int line, orv_uint16_t flags, orv_mgr_unit_t *unit,
                               orv_uint32_t vol_id, const orv_stor_obj_id_grp_only_t *grp,
                               orv_uint64_t last_fsrc_ended)
{
    key k = {grp != nullptr ? grp->dev_id : 0, grp != nullptr ? grp->grp_id : 0, vol_id, flags};
    orv_stor_obj_id_t obj = {};
    obj.dev_id = k.dev_id;
    obj.grp_id = k.grp_id;
    stat_add(&orv_mgr_recovery_stats_t::recovery_required_calls);
    if (!active) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mgr: could not dispatch recovery for ~M (~u ~lu ~I), flags 0x~hx, module not active (called from "
                "%s:%d ~S)\n",
                &unit->mgr_id, vol_id, (unsigned long)last_fsrc_ended, &obj, flags, file, line, 1);
        return;
    }
    orv_mutex_lock(&orv_mgr_recovery_lock);
    // Tested again because shutdown may have begun since the unlocked check; past this point the
    // lock keeps the module up until the operation is counted.
    if (!active) {
        orv_mutex_unlock(&orv_mgr_recovery_lock);
        return;
    }
    orv_mgr_recovery_rec_t *r = nullptr;
    bool made = false;
    // Without a last_fsrc_ended there is nothing to order requests by, so no record is made and
    // each such request leads to a call.
    if (last_fsrc_ended != 0) {
        void *found = nullptr;
        // The group is preferred when given; the volume is looked up just for requests without
        // one.
        if (k.dev_id != 0 || k.grp_id != 0)
            orv_vhash_query_nolock(recovery_rec_grp_hash, &k, grp_hval(k.dev_id, k.grp_id), &found);
        else if (vol_id != 0)
            orv_vhash_query_nolock(recovery_rec_vol_hash, &k, vol_id, &found);
        r = static_cast<orv_mgr_recovery_rec_t *>(found);
        // With a record at 40, a request for 50 supersedes it, while one for 40 or 30 is already
        // covered.
        if (r != nullptr && r->last_fsrc_ended < last_fsrc_ended) {
            r->ic_flags |= ORV_MGR_RECOVERY_REC_SUPERSEDED;
            // A running record is still referenced by its operation, which frees it in op_finish;
            // any other can go now.
            if (!(r->ic_flags & ORV_MGR_RECOVERY_REC_RUNNING)) {
                stat_add(&orv_mgr_recovery_stats_t::recovery_required_superceded);
                rec_free(r);
            }
            r = nullptr;
        } else if (r != nullptr) {
            // The record was made without a volume. Adding it now lets later requests naming just
            // the volume find the record.
            if (r->vol_id == 0 && vol_id != 0) {
                r->vol_id = vol_id;
                orv_vhash_insert_nolock(recovery_rec_vol_hash, vol_id, r);
                r->ic_flags |= ORV_MGR_RECOVERY_REC_IN_VOL_HASH;
            }
            // The match is running or freshly completed, so a second call would add nothing.
            if (!(r->ic_flags & ORV_MGR_RECOVERY_REC_NEW)) {
                stat_add(&orv_mgr_recovery_stats_t::recovery_required_redundant);
                orv_mutex_unlock(&orv_mgr_recovery_lock);
                return;
            }
        }
        if (r == nullptr) {
            // Failure here is tolerated: the call is still made, without a record to absorb
            // repeats.
            r = rec_new(k, last_fsrc_ended);
            made = r != nullptr;
        }
    }
    auto *op = static_cast<orv_mgr_recovery_op_t *>(orv_freelist_get(orv_mgr_recovery_op_fl));
    if (op == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "mgr: could not dispatch recovery for ~M (~u ~lu ~I), flags 0x~hx, out of memory (called from %s:%d "
                "~S)\n",
                &unit->mgr_id, vol_id, (unsigned long)last_fsrc_ended, &obj, flags, file, line, 1);
        // Left in place, the new record would match later requests with no operation behind it.
        if (made)
            rec_free(r);
        orv_mutex_unlock(&orv_mgr_recovery_lock);
        return;
    }
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
            "mgr: requesting recovery vol ~u grp I-xD~016lx-xG~08x last_fsrc_ended ~lu flags 0x~hx (%s) from %s:%d / "
            "~S\n",
            vol_id, (unsigned long)k.dev_id, k.grp_id, (unsigned long)last_fsrc_ended, flags,
            (flags & ORV_MGR_RECOVERY_F_RECOMMENDED) ? "recommended" : "mandated", file, line, 1);
    // Keeps the unit alive through retries and late replies; op_finish gives it back.
    orv_mgr_unit_reference(unit);
    memset(op, 0, sizeof(*op));
    op->unit = unit;
    // The extra flag goes into the call alone. The record keeps the caller's flags, which later
    // lookups compare.
    op->flags = (orv_uint16_t)(flags | (last_fsrc_ended != 0 ? ORV_MGR_RECOVERY_F_LAST_FSRC : 0));
    op->vol_id = vol_id;
    op->last_fsrc_ended = last_fsrc_ended;
    op->grp.dev_id = k.dev_id;
    op->grp.grp_id = k.grp_id;
    op->obj_id = obj;
    orv_timeout_elem_init(&op->retry);
    if (r != nullptr) {
        ORV_ASSERT(r->ic_flags & ORV_MGR_RECOVERY_REC_NEW);
        // From here the record belongs to the operation, and rec_free must wait for op_finish to
        // clear the running bit.
        r->ic_flags &= ~(orv_uint32_t)ORV_MGR_RECOVERY_REC_NEW;
        r->ic_flags |= ORV_MGR_RECOVERY_REC_RUNNING;
        op->rec = r;
    }
    // Raised before the lock is dropped, so a shutdown starting in between still waits for this
    // operation.
    orv_mgr_recovery_ops_in_progress++;
    orv_mutex_unlock(&orv_mgr_recovery_lock);
    // Dispatched outside the lock, which op_run takes itself; op may be finished and reused before
    // this returns.
    orv_sock_alt_dispatch_noalloc(&op->dispatch, op_run, op, nullptr);
}
