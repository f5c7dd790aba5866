/* The aggregation machine (see orv_sam_raid_aggregation.h). */
#include "storage/sam/raid/orv_sam_raid_aggregation.h"

#include <stddef.h>
#include <string.h>

#include "debug/orv_debug_data.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam_log.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_list_machine.h"
#include "storage/sam/raid/orv_sam_raid_dag_log.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_operation.h"
#include "storage/sam/raid/orv_sam_raid_pool.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_resource.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"

// Drives one pass of a RAID request as a loop over the state in an operation record, which the
// request's holder points to from INIT until DONE. A pass that never has to wait reaches DONE
// inside one call and returns its status. Otherwise the call returns in progress, and the callback
// that drops the last reference enters the same function again. Failures from either side gather
// in the record's status, which DONE folds into the request's result. The init function must come
// before the first pass, since records are taken from the freelist it makes.
orv_freelist_t *orv_sam_raid_op_freelist = nullptr;

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint32_t MACHINES = ORV_SAM_TRACE_SET_RAID_DONE; /* flag 0x4 */

orv_status_t op_init(void *it, void *) { return orv_spinlock_init(&static_cast<orv_sam_raid_op_t *>(it)->op_lock); }
void op_clean(void *it, void *) { orv_spinlock_destroy(&static_cast<orv_sam_raid_op_t *>(it)->op_lock); }

// The timer is periodic, so a firing does not disarm it; the report procedure cancels it itself
// after its first run.
void default_arm(orv_timeout_t *tm, orv_timeout_proc_t proc, void *arg, orv_timespec_t first,
                 orv_timespec_t interval)
{
    orv_timeout_elem_init(tm);
    orv_timeout_add(proc, arg, nullptr, first, interval, ORV_TIMEOUT_FLAG_PERIODIC, tm);
}
void default_uninit(orv_timeout_t *tm) { orv_timeout_elem_uninit(tm); }

orv_uint32_t uniq(const orv_sam_packed_args_t *p) { return p->seqnum; }
orv_uint64_t addr(const void *p) { return (orv_uint64_t)(orv_vmoffset_t)p; }

// Reads the sequence number from the request, so it may be called only while the request is sure
// to exist. Paths that have given up their reference save the number beforehand and call
// orv_sam_trace_64 directly.
void trace(orv_uint32_t msg, const orv_sam_packed_args_t *p, orv_uint64_t a = 0, orv_uint64_t b = 0,
           orv_uint64_t c = 0, orv_uint64_t d = 0)
{
    orv_sam_trace_64(MACHINES, msg, uniq(p), a, b, c, d);
}

/* Under op_lock: a later failure replaces an earlier one. */
void record(orv_sam_raid_op_t *op, orv_status_t st)
{
    // A success never clears a failure: if the graph list fails and a full write running beside it
    // ends well, the pass still fails.
    if (st != ORV_OK)
        op->agg_machine_rc = st;
}

/* Drops one reference under op_lock; the references left. */
orv_uint8_t drop(orv_sam_raid_op_t *op, orv_status_t st)
{
    // The status is stored and the count lowered under one hold of the lock, so the party that
    // gets 0 also sees every failure recorded before it. Only that party may go on using the
    // record and the request; a caller that gets a non-zero count must touch neither.
    orv_spinlock_lock(&op->op_lock);
    record(op, st);
    ORV_ASSERT(op->agg_machine_ref_cnt > 0);
    const orv_uint8_t left = --op->agg_machine_ref_cnt;
    orv_spinlock_unlock(&op->op_lock);
    return left;
}

/* Whether a graph of the list waited for its stripe lock (written by the
 * list machine under the list's lock, possibly on another thread). */
bool list_waited(orv_sam_raid_dag_list_t *list)
{
    orv_spinlock_lock(&list->lock);
    const bool w = list->async_block_node_return != 0;
    orv_spinlock_unlock(&list->lock);
    return w;
}

// Both statuses mean that the graph will report later through its callback, so its reference must
// stay.
bool in_progress(orv_status_t st) { return st == ORV_E_IN_PROGRESS || st == ORV_E_SAM_BLOCK_NODE_ASYNC; }

/* Runs the full-write graph; a graph that finished at once drops its own
 * reference (none follows). */
void launch_full_write(orv_sam_raid_op_t *op, orv_sam_packed_args_t *packed)
{
    // The caller must hold a reference of its own besides the graph's. The drops in this function
    // therefore never reach zero, which is why their result is ignored and the machine is not
    // re-entered from here.
    orv_status_t st = orv_sam_raid_prepare_for_full_write_launch(op, packed);
    if (st != ORV_OK) {
        (void)drop(op, st);
        return;
    }
    orv_spinlock_lock(&op->op_lock);
    // From RUN_DAG_LIST these are the state's and the graph's, plus the list's if it is still
    // running. From the list's callback they are the list's and the graph's, as the state may have
    // dropped its own already.
    ORV_ASSERT(op->agg_machine_ref_cnt >= 2); /* the caller's and the graph's */
    orv_spinlock_unlock(&op->op_lock);
    st = orv_sam_raid_dag_machine(op->dag_list->full_write_dag->head_node, ORV_OK);
    if (!in_progress(st))
        (void)drop(op, st);
}

/* Tokens the pass will not use go back; one always stays. */
void hand_back_tokens(orv_sam_raid_agg_var_holder_t *h)
{
    orv_sam_raid_rsrc_packet_t *pk = h->packet;
    if (pk == nullptr || pk->num_toks_used >= pk->num_toks)
        return;
    // With 8 tokens and none used, 7 go back; with 3 used, 5 go back. With 1 token and none used
    // the result is 0 and nothing is released. A failed release is only logged, and the pass goes
    // on.
    const orv_uint32_t n = pk->num_toks_used == 0 ? pk->num_toks - 1 : pk->num_toks - pk->num_toks_used;
    if (n != 0 && orv_sam_raid_resource_release(n, &h->packet) != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: Raid unable to release tokens\n");
}

orv_uint32_t count_dags(const orv_sam_raid_dag_list_t *list)
{
    orv_uint32_t n = 0;
    for (const orv_sam_raid_dag_t *d = list->first_dag; d != nullptr; d = d->next_dag)
        n++;
    return n;
}

/* Data bytes a successful read delivered. */
orv_uint64_t bytes_read(const orv_sam_raid_op_t *op)
{
    orv_uint64_t n = 0;
    if (op->stripe_list == nullptr)
        return 0;
    for (const orv_sam_raid_stripe_t *s = op->stripe_list->head; s != nullptr; s = s->next)
        for (const orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next) {
            if (u->flags & ORV_SAM_RAID_UNIT_NOT_IN_RESULT)
                continue;
            orv_uint64_t got = u->result_length;
            /* Verification bytes end the unit's list: a short read loses them first. */
            if (u->flags & ORV_SAM_RAID_UNIT_RVP) {
                // With comp_length 4096 and rvp_length 512 the data part is 3584: a result of 4096
                // counts as 3584, while a short result of 3000 counts in full. The comparison
                // first keeps the unsigned subtraction from wrapping.
                const orv_uint64_t data = u->comp_length > u->rvp_length ? u->comp_length - u->rvp_length : 0;
                got = got < data ? got : data;
            }
            // Continuing that example, an excess of 1000 leaves 2584 or 2000; a result no longer
            // than the excess counts as 0.
            got = got > u->excess ? got - u->excess : 0; /* a degraded read's work buffers */
            n += got;
        }
    return n;
}

/* Stripe locks kept to the end of the pass go now (attribute graphs hold
 * none). */
void release_kept_locks(orv_sam_packed_args_t *packed, orv_sam_raid_dag_list_t *list)
{
    for (orv_uint32_t i = 0; i < list->num_kept_dags; i++) {
        orv_sam_raid_dag_t *d = list->kept_dags[i];
        if (d == nullptr || d->dag_type == ORV_SAM_RAID_DAG_SETATTR || d->dag_type == ORV_SAM_RAID_DAG_GETATTR)
            continue;
        orv_sam_raid_stripe_t *s = d->stripe;
        // The graph stops being marked as holder only on the status that says the lock was
        // released; after any other status the mark stays.
        if (orv_sam_raid_stripe_lock_release(packed, s->lock_offset, s->lock_length, s->range_lock_id) ==
            ORV_E_SAM_LOCK_RELEASED)
            d->stripe_lock_held = 0;
    }
}

/* The pass's outcome in the request's result record. */
void fold_result(orv_sam_raid_op_t *op, orv_sam_packed_args_t *packed)
{
    // Read without op_lock: at DONE either no graph was started or every party has dropped its
    // reference, so nobody else writes it.
    const orv_status_t rc = op->agg_machine_rc;
    const orv_uint64_t delta = packed->raid_agg_var_holder->delta_cap_used;
    // The status is stored on failure too, but byte counts and capacity change only on success.
    // Operations without a case leave the result record untouched.
    switch (packed->stor_op) {
    case ORV_SAM_OP_READ: {
        auto *r = static_cast<orv_sam_read_res_t *>(packed->res);
        // Added rather than assigned, so the counts of earlier passes of the same request are
        // kept.
        if (rc == ORV_OK)
            r->bytes_read += op->bytes_read;
        r->status = (orv_uint32_t)rc;
        break;
    }
    case ORV_SAM_OP_WRITE: {
        auto *r = static_cast<orv_sam_write_res_t *>(packed->res);
        if (rc == ORV_OK) {
            r->bytes_written += orv_sg_measure_buffer(packed->sg_list);
            // Assigned, unlike the byte count above: the holder's current value replaces what an
            // earlier pass stored.
            r->capacity_used_change = delta;
        }
        r->status = (orv_uint32_t)rc;
        break;
    }
    case ORV_SAM_OP_SETATTR:
    case ORV_SAM_OP_SET_LENGTH: {
        auto *r = static_cast<orv_sam_setattr_res_t *>(packed->res);
        if (rc == ORV_OK)
            r->capacity_used_change = delta;
        r->status = (orv_uint32_t)rc;
        break;
    }
    case ORV_SAM_OP_VERIFY_PARITY: {
        auto *r = static_cast<orv_sam_verify_parity_res_t *>(packed->res);
        if (rc != ORV_OK) {
            r->status = (orv_uint32_t)rc;
            break;
        }
        r->capacity_used_change = delta;
        /* The mirrored and Reed-Solomon verifications set their own. */
        const orv_uint8_t t = op->layout_hdr->type;
        if (t != ORV_AGG_TYPE_RAID1 && t != ORV_AGG_TYPE_GRP_RAIDN_LEFT)
            r->status = 0;
        break;
    }
    default:
        break;
    }
}

} // namespace

void (*orv_sam_raid_watchdog_arm)(orv_timeout_t *, orv_timeout_proc_t, void *, orv_timespec_t,
                                  orv_timespec_t) = default_arm;
void (*orv_sam_raid_watchdog_cancel)(orv_timeout_t *) = orv_timeout_cancel;
void (*orv_sam_raid_watchdog_uninit)(orv_timeout_t *) = default_uninit;
orv_sam_raid_dag_builder_t orv_sam_raid_full_write_dag_builder = orv_sam_raid_raid1_create_nonredundant_write_dag;
void (*orv_sam_raid_agg_machine_async_end)(orv_sam_packed_args_t *, orv_status_t) = orv_sam_raid_agg_machine_closure;

orv_status_t orv_sam_raid_aggregation_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_debug_data_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    // op_init and op_clean tie the spinlock to the record's life in the freelist rather than to a
    // single pass.
    return orv_sam_raid_make_freelist(sl, ORV_FREELIST_FLAG_SLAB_RETRY, sizeof(orv_sam_raid_op_t), 256, 64,
                                      "orv_sam_raid_op_freelist", op_init, op_clean, &orv_sam_raid_op_freelist);
}

orv_status_t orv_sam_raid_agg_machine(orv_sam_packed_args_t *packed)
{
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    ORV_ASSERT(h != nullptr);
    orv_sam_raid_op_t *op = h->raid_op;
    // A record already attached means a callback is re-entering. This decides how the end is
    // reported: by return value to the first caller, or through
    // orv_sam_raid_agg_machine_async_end.
    bool went_async = op != nullptr;
    if (op == nullptr) {
        op = static_cast<orv_sam_raid_op_t *>(orv_freelist_get(orv_sam_raid_op_freelist));
        if (op == nullptr)
            return ORV_E_NOMEM;
        // Clearing stops just before op_lock, because the lock was initialised by the freelist and
        // must survive reuse. Fields placed from op_lock onwards keep their values from the
        // previous pass, so a field that must start at zero belongs before it.
        memset((void *)op, 0, offsetof(orv_sam_raid_op_t, op_lock));
        op->agg_machine_state = ORV_SAM_RAID_AGG_INIT;
        trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__START, packed, addr(op));
    }
    orv_status_t st = ORV_OK;
    for (;;) {
        trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__SWITCH, packed, (orv_uint32_t)op->agg_machine_rc,
              op->agg_machine_state, op->agg_machine_ref_cnt);
        switch (op->agg_machine_state) {
        case ORV_SAM_RAID_AGG_INIT: {
            ORV_ASSERT(!went_async);
            // Failures in INIT return directly instead of going to DONE. The watchdog is not yet
            // armed and the holder does not yet point to the record, so only the shutdown list and
            // the record need undoing.
            if ((st = orv_shutdown_list_create(0, &op->op_shutdown_list)) != ORV_OK) {
                orv_freelist_put(orv_sam_raid_op_freelist, op);
                return st;
            }
            orv_sam_map_ccaps_t *map = packed->map_ccaps;
            switch (map->full_map.map_hdr.avail_state) {
            case ORV_AGG_COMP_STATE_NORMAL:
                op->degraded = 0;
                break;
            case ORV_AGG_COMP_STATE_UNAVAILABLE: /* the object is degraded */
                op->degraded = 1;
                break;
            default:
                orv_shutdown_list_destroy(op->op_shutdown_list, 0);
                orv_freelist_put(orv_sam_raid_op_freelist, op);
                return ORV_E_INVAL;
            }
            const orv_timespec_t every = {ORV_SAM_RAID_WATCHDOG_SECONDS, 0};
            // From here on the record has a live timer, so every later failure has to leave
            // through DONE, which stops it.
            orv_sam_raid_watchdog_arm(&op->debug_timeout, orv_sam_raid_debugging_proc, op, every, every);
            op->agg_machine_rc = ORV_OK;
            op->packed_args = packed;
            // These pointers lead into the request's own map, which must therefore stay in place
            // until the pass ends.
            op->comp_a = &map->full_map.components;
            op->layout_hdr = &map->full_map.layout_hdr;
            op->layout_ops = orv_sam_raid_get_layout_ops_and_params(op->layout_hdr);
            // DONE clears the pointer under the same lock before the record is reused, so a reader
            // that holds the lock never sees a recycled record here.
            orv_mutex_lock(&orv_sam_tracking_list_lock);
            h->raid_op = op;
            orv_mutex_unlock(&orv_sam_tracking_list_lock);
            op->agg_machine_state = ORV_SAM_RAID_AGG_CREATE_STRIPES;
            break;
        }
        case ORV_SAM_RAID_AGG_CREATE_STRIPES:
            trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__CREATE_STRIPES, packed, addr(op));
            if ((st = orv_sam_raid_stripe_list_create(op, packed, &op->stripe_list)) != ORV_OK) {
                op->agg_machine_rc = st;
                op->agg_machine_state = ORV_SAM_RAID_AGG_DONE;
                break;
            }
            op->agg_machine_state = ORV_SAM_RAID_AGG_CREATE_DAG_LIST;
            break;
        case ORV_SAM_RAID_AGG_CREATE_DAG_LIST: {
            trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__CREATE_DAG_LIST, packed, addr(op));
            if ((st = orv_sam_raid_dag_list_create(op)) != ORV_OK) {
                op->agg_machine_rc = st;
                op->agg_machine_state = ORV_SAM_RAID_AGG_DONE;
                break;
            }
            // Done before any graph runs, so the spare tokens do not wait for this pass's I/O.
            hand_back_tokens(h);
            orv_sam_raid_dag_list_t *list = op->dag_list;
            if (list != nullptr && list->do_FWO != 0) {
                const orv_uint32_t n = count_dags(list);
                // One slot per graph is enough for the graphs that may keep their stripe lock. An
                // empty list still asks for one slot, so the allocation size is never zero.
                const size_t size = (size_t)(n != 0 ? n : 1) * sizeof(orv_sam_raid_dag_t *);
                list->kept_dags = static_cast<orv_sam_raid_dag_t **>(orv_malloc_zero(size, POOL));
                if (list->kept_dags == nullptr ||
                    orv_shutdown_mem(op->op_shutdown_list, nullptr, list->kept_dags, size) != ORV_OK) {
                    op->agg_machine_rc = ORV_E_NOMEM;
                    op->agg_machine_state = ORV_SAM_RAID_AGG_DONE;
                    break;
                }
            }
            orv_mutex_lock(&packed->raid_debug_mutex);
            // Lets the watchdog report. It is set only after the graph list is built, so a report
            // never walks a list still under construction.
            packed->raid_word = 1;
            orv_mutex_unlock(&packed->raid_debug_mutex);
            // Creation can succeed without producing a list; there is then nothing to run and the
            // pass ends with ORV_OK.
            op->agg_machine_state = list != nullptr ? ORV_SAM_RAID_AGG_RUN_DAG_LIST : ORV_SAM_RAID_AGG_DONE;
            break;
        }
        case ORV_SAM_RAID_AGG_RUN_DAG_LIST: {
            trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL, packed, addr(op));
            orv_sam_raid_dag_list_t *list = op->dag_list;
            const bool fwo = list->do_FWO != 0;
            // The next state and the count are set before the list starts, because its callback
            // may run on another thread and drop its reference before the start call returns.
            op->agg_machine_state = ORV_SAM_RAID_AGG_RUN_DAG_LIST_DONE;
            op->agg_machine_ref_cnt = fwo ? 3 : 2;
            st = orv_sam_raid_dag_list_machine_start(op, orv_sam_raid_agg_machine_run_dag_list_closure);
            bool failed = false;
            if (st != ORV_E_IN_PROGRESS) {
                /* Finished inside the call: no callback will come. */
                if (st == ORV_OK)
                    st = list->dag_list_machine_rc;
                // The callback's reference is given up here in its place. With a full write,
                // success goes from 3 to 2 (the state and the full-write graph), while failure
                // goes from 3 to 1. Without one, both go from 2 to 1.
                orv_spinlock_lock(&op->op_lock);
                op->agg_machine_ref_cnt--;
                if (st != ORV_OK) {
                    if (fwo)
                        op->agg_machine_ref_cnt--; /* the full-write graph never runs */
                    op->agg_machine_rc = st;
                    ORV_ASSERT(op->agg_machine_ref_cnt == 1);
                    failed = true;
                }
                orv_spinlock_unlock(&op->op_lock);
            }
            if (!failed && fwo && !list_waited(list))
                launch_full_write(op, packed);
            const orv_uint32_t seq = uniq(packed);
            // Zero means that all other parties finished first. The loop then goes on in this
            // call, and the first caller gets the final status directly even if callbacks ran on
            // other threads.
            if (drop(op, ORV_OK) != 0) {
                /* The request may be gone already: only what was read before. */
                orv_sam_trace_64(MACHINES, ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_IN_PROGRESS, seq, addr(op));
                return ORV_E_IN_PROGRESS; /* the last party re-enters */
            }
            ORV_ASSERT(op->agg_machine_state == ORV_SAM_RAID_AGG_RUN_DAG_LIST_DONE);
            break;
        }
        case ORV_SAM_RAID_AGG_RUN_DAG_LIST_DONE:
            ORV_ASSERT(op->agg_machine_ref_cnt == 0);
            trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_DONE, packed, addr(op));
            op->bytes_read = 0;
            // Counted here because the stripes are still in place; a failed read reports no bytes
            // from this pass.
            if (packed->stor_op == ORV_SAM_OP_READ && op->agg_machine_rc == ORV_OK)
                op->bytes_read = bytes_read(op);
            op->agg_machine_state = ORV_SAM_RAID_AGG_DONE;
            break;
        case ORV_SAM_RAID_AGG_DONE: {
            orv_sam_raid_dag_list_t *list = op->dag_list;
            trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__DONE, packed, addr(list), (orv_uint32_t)op->agg_machine_rc,
                  op->agg_machine_ref_cnt);
            // The watchdog holds this mutex for its whole report, so taking it waits for a report
            // in progress. With the word cleared, a later firing reads no graphs, and they can be
            // torn down below.
            orv_mutex_lock(&packed->raid_debug_mutex);
            packed->raid_word = 0;
            orv_mutex_unlock(&packed->raid_debug_mutex);
            orv_mutex_lock(&orv_sam_tracking_list_lock);
            h->raid_op = nullptr;
            orv_mutex_unlock(&orv_sam_tracking_list_lock);
            // Called with raid_debug_mutex released: the timer's procedure takes that mutex, so a
            // cancel that waits for the procedure while holding it would deadlock.
            orv_sam_raid_watchdog_cancel(&op->debug_timeout);
            orv_sam_raid_watchdog_uninit(&op->debug_timeout);
            // Must come before the shutdown list runs, since the kept_dags array is registered
            // there and goes with it.
            if (list != nullptr && list->kept_dags != nullptr)
                release_kept_locks(packed, list);
            fold_result(op, packed);
            // Copied out because the record returns to the freelist below; nothing after that
            // reads its fields.
            st = op->agg_machine_rc;
            orv_shutdown_list_run(op->op_shutdown_list, 0);
            op->op_shutdown_list = nullptr;
            orv_freelist_put(orv_sam_raid_op_freelist, op);
            trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__STOP, packed, (orv_uint32_t)st, ORV_SAM_RAID_AGG_DONE, went_async);
            if (went_async) {
                // The first caller was already told the pass is in progress, so the end goes
                // through the hook, exactly once. This is the last step, as the request may be
                // finished inside it. The callbacks that re-entered ignore the return value.
                orv_sam_raid_agg_machine_async_end(packed, st);
                return ORV_E_IN_PROGRESS;
            }
            return st;
        }
        default:
            orv_panic("SAM: agg_machine in unknown state");
        }
    }
}

void orv_sam_raid_agg_machine_run_dag_list_closure(orv_sam_packed_args_t *packed, orv_status_t status)
{
    // The list's own reference, dropped only at the end of this callback, keeps the record and the
    // request in place until then.
    orv_sam_raid_op_t *op = packed->raid_agg_var_holder->raid_op;
    orv_sam_raid_dag_list_t *list = op->dag_list;
    ORV_ASSERT(status == list->dag_list_machine_rc);
    const bool fwo = list->do_FWO != 0;
    const bool waited = list_waited(list);
    if (orv_sam_trace_on(MACHINES)) {
        orv_spinlock_lock(&op->op_lock);
        const orv_status_t rc = op->agg_machine_rc;
        orv_spinlock_unlock(&op->op_lock);
        trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_CLOSURE, packed, (orv_uint32_t)status, (orv_uint32_t)rc, fwo, waited);
    }
    // With no full write, or with one that RUN_DAG_LIST launches itself, only the status is
    // recorded. If a graph waited, the full write was left to this callback. Should the list have
    // failed, two references go: once the state has dropped its own, the count falls from 2 to 1
    // here and to 0 below, which re-enters the machine.
    if (!fwo || !waited) {
        orv_spinlock_lock(&op->op_lock);
        record(op, status);
        orv_spinlock_unlock(&op->op_lock);
    } else if (status != ORV_OK) {
        (void)drop(op, status); /* the full-write graph never runs */
    } else {
        /* A graph waited for its lock: the full write goes after the list. */
        launch_full_write(op, packed);
    }
    const orv_uint32_t seq = uniq(packed);
    if (drop(op, ORV_OK) == 0) {
        trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_CLOSURE_TO_MACHINE, packed, addr(op));
        (void)orv_sam_raid_agg_machine(packed);
    } else {
        orv_sam_trace_64(MACHINES, ORV_SAM_TRACE_MSG_SAM__AGG_MCN__RDL_CLOSURE_DONE, seq, addr(op));
    }
}

void orv_sam_raid_agg_machine_fwo_dag_closure(orv_sam_raid_dag_t *, orv_sam_raid_dag_list_t *,
                                              orv_sam_packed_args_t *packed, orv_status_t status)
{
    orv_sam_raid_op_t *op = packed->raid_agg_var_holder->raid_op;
    const orv_uint32_t seq = uniq(packed);
    // The list and the full-write graph may finish in either order; this callback moves the
    // machine on only when the list and the state are already done.
    if (drop(op, status) == 0) {
        trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__FWO_CLOSURE_TO_MACHINE, packed, addr(op));
        (void)orv_sam_raid_agg_machine(packed);
    } else {
        orv_sam_trace_64(MACHINES, ORV_SAM_TRACE_MSG_SAM__AGG_MCN__FWO_CLOSURE_DONE, seq, addr(op));
    }
}

orv_status_t orv_sam_raid_prepare_for_full_write_launch(orv_sam_raid_op_t *raid_op, orv_sam_packed_args_t *packed)
{
    orv_sam_raid_dag_list_t *list = raid_op->dag_list;
    // The full write can be launched while the list is still running, so a failure already
    // recorded there stops the build. The caller then drops the graph's reference with this
    // status.
    if (list->dag_list_machine_rc != ORV_OK)
        return list->dag_list_machine_rc;
    orv_status_t st = orv_sam_raid_full_write_stripe_list_create(raid_op, packed, list->num_fw_comps, list->fw_offsets,
                                                                 list->fw_offsets != nullptr ? list->fw_offsets[0] : 0,
                                                                 list->sg_entries, raid_op->stripe_list);
    orv_sam_raid_dag_t *dag = nullptr;
    if (st == ORV_OK)
        st = orv_sam_raid_full_write_dag_builder(raid_op, raid_op->stripe_list->full_write_stripe, 0xffffffffu, &dag);
    if (st == ORV_OK) {
        // Kept on the list so that the launch finds the head node and the watchdog can log the
        // graph. The callback is set before the graph starts, since a graph that goes asynchronous
        // drops its reference only through it.
        list->full_write_dag = dag;
        dag->done_cb = orv_sam_raid_agg_machine_fwo_dag_closure;
    }
    trace(ORV_SAM_TRACE_MSG_SAM__AGG_MCN__PREP_FOR_FWO, packed, addr(dag), (orv_uint32_t)st);
    return st;
}

void orv_sam_raid_debugging_proc(orv_timeout_t *tm, void *arg, void *)
{
    auto *op = static_cast<orv_sam_raid_op_t *>(arg);
    orv_sam_packed_args_t *packed = op->packed_args;
    // Held until the whole report is written, which keeps DONE from freeing the stripes and graphs
    // while they are being logged.
    orv_mutex_lock(&packed->raid_debug_mutex);
    if (packed->raid_word != 0) {
        orv_sam_raid_dag_list_t *list = op->dag_list;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: RAID operation did not complete in 7 minutes: status of the dag is as follows:\n");
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: ~I: packed_args: ~p raid_op: ~p agg_mcn_state: %s dag_list_mcn_state: %s num_dags ~d "
                "num_dags_done ~d \n",
                &packed->obj_id, packed, op, orv_sam_raid_agg_machine_state_to_string(op->agg_machine_state),
                orv_sam_raid_dag_list_machine_state_to_string(list != nullptr ? list->state : 0),
                list != nullptr ? (int)list->num_dags : 0, list != nullptr ? (int)list->num_dags_done : 0);
        // The list may be null even with raid_word set, because CREATE_DAG_LIST sets the word
        // before it finds that there is no list to run.
        const orv_sam_raid_dag_t *d = list != nullptr ? list->first_dag : nullptr;
        if (d == nullptr)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: raid_op ~p: no dags\n", op);
        for (; d != nullptr; d = d->next_dag) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: raid_op: ~p dag done: %s\n", op,
                    d->state == ORV_SAM_RAID_DAG_DONE ? "TRUE" : "FALSE");
            orv_sam_raid_dag_log_dag(op, const_cast<orv_sam_raid_dag_t *>(d), 1);
        }
        orv_sam_raid_dag_t *fw = list != nullptr ? list->full_write_dag : nullptr;
        if (fw != nullptr) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: raid_op: ~p full_write done: %s\n", op,
                    fw->state == ORV_SAM_RAID_DAG_DONE ? "TRUE" : "FALSE");
            orv_sam_raid_dag_log_dag(op, fw, 1);
        } else {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: raid_op: ~p No full_write_dag\n", op);
        }
    }
    // Released before the timer is cancelled, the same order as in DONE.
    orv_mutex_unlock(&packed->raid_debug_mutex);
    /* One report per pass. */
    if (tm != nullptr)
        orv_sam_raid_watchdog_cancel(tm);
}
