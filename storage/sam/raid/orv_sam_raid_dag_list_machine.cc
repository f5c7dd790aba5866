/* The graph-list machine (see orv_sam_raid_dag_list_machine.h). */
#include "storage/sam/raid/orv_sam_raid_dag_list_machine.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Drives the graphs of one pass as a state machine. The start call resets the list and enters the
// machine, which launches graph after graph until none is left, one waits for its lock or one
// fails inside the call. Two callbacks re-enter it: the fire-next one when an awaited graph is
// under way, and the done one when the last graph in flight completes. The counts, the current
// graph and the first failure are shared between threads, so the running machine changes them
// under the list's spinlock.
constexpr orv_uint32_t SET = ORV_SAM_TRACE_SET_RAID_MACHINES;

orv_uint32_t uniq_of(const orv_sam_raid_op_t *op)
{
    return op->packed_args != nullptr ? op->packed_args->seqnum : 0;
}

// Takes the sequence number by value, so the done callback can still trace after dropping the
// lock, when the pass may be gone.
void trace32_of(orv_uint32_t uniq, orv_uint32_t msg, orv_uint32_t a, orv_uint32_t b = 0, orv_uint32_t c = 0,
                orv_uint32_t d = 0)
{
    if (orv_sam_trace_on(SET))
        orv_sam_trace_insert__type_data_32_impl(msg, uniq, a, b, c, d, 0, 0, 0, 0, ORV_TRUE);
}

void trace32(const orv_sam_raid_op_t *op, orv_uint32_t msg, orv_uint32_t a, orv_uint32_t b = 0, orv_uint32_t c = 0,
             orv_uint32_t d = 0)
{
    if (orv_sam_trace_on(SET))
        trace32_of(uniq_of(op), msg, a, b, c, d);
}

/* Keeps the list's first failure (under its lock). */
void keep_first(orv_sam_raid_dag_list_t *list, orv_status_t status)
{
    // Completion order decides, not list order: statuses 0, 5, 22 leave 5.
    if (status != ORV_OK && list->dag_list_machine_rc == ORV_OK)
        list->dag_list_machine_rc = status;
}

} // namespace

orv_status_t orv_sam_raid_dag_list_machine_start(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_list_cb_t callback)
{
    orv_sam_raid_dag_list_t *list = raid_op->dag_list;
    list->callback = callback;
    list->callback_arg = raid_op->packed_args;
    list->dag_list_machine_rc = ORV_OK;
    list->state = ORV_SAM_RAID_DLM_START;
    return orv_sam_raid_dag_list_machine(raid_op);
}

orv_status_t orv_sam_raid_dag_list_machine(orv_sam_raid_op_t *raid_op)
{
    orv_sam_raid_dag_list_t *list = raid_op->dag_list;
    // Read once at entry: the invocation that came in with START hands the result back as its
    // return value, a later one through the callback.
    const bool resumed = list->state != ORV_SAM_RAID_DLM_START;
    bool switch_record = true;

    for (;;) {
        orv_spinlock_lock(&list->lock);
        const orv_uint32_t num = list->num_dags, done = list->num_dags_done, inflight = list->inflight_count;
        orv_spinlock_unlock(&list->lock);
        if (switch_record)
            trace32(raid_op, ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__SWITCH, list->state, num, done, inflight);
        switch_record = true;
        // The switch has no default, so an unknown state would loop forever without this check.
        if (list->state > ORV_SAM_RAID_DLM_DONE)
            orv_panic("dag_list_machine in illegal state");

        switch (list->state) {
        case ORV_SAM_RAID_DLM_START:
            // An empty list makes the start call return ORV_OK, with no callback.
            if (list->first_dag == nullptr) {
                list->state = ORV_SAM_RAID_DLM_DONE;
                break;
            }
            orv_spinlock_lock(&list->lock);
            list->current_dag = list->first_dag;
            list->inflight_count = 1; /* the launching guard */
            orv_spinlock_unlock(&list->lock);
            list->state = ORV_SAM_RAID_DLM_LAUNCH;
            switch_record = false; /* straight on, in the same pass */
            break;
        case ORV_SAM_RAID_DLM_LAUNCH: {
            // Set before the launch: a lock grant on another thread may re-enter the machine
            // before the launch returns, and has to find this state.
            list->state = ORV_SAM_RAID_DLM_WAIT_FOR_STRIPE_LOCK;
            orv_sam_raid_dag_t *dag;
            for (;;) {
                orv_spinlock_lock(&list->lock);
                dag = list->current_dag;
                // Counted before it runs, so that its own completion finds it in the count.
                if (dag != nullptr)
                    list->inflight_count++;
                orv_spinlock_unlock(&list->lock);
                if (dag == nullptr)
                    break;
                if (orv_sam_trace_on(SET)) {
                    const orv_sam_packed_args_t *p = raid_op->packed_args;
                    orv_sam_trace_insert__type_data_mix_impl(
                        ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__LAUNCH, uniq_of(raid_op), p != nullptr ? p->offset : 0,
                        p != nullptr ? p->length : 0, dag->dag_type,
                        dag->stripe != nullptr ? (orv_uint32_t)dag->stripe->stripe_index : 0, 0, 0);
                }
                dag->done_cb = orv_sam_raid_dag_list_dag_done_cb;
                const orv_status_t rc = orv_sam_raid_dag_machine(dag->head_node, ORV_OK);
                if (rc == ORV_E_SAM_BLOCK_NODE_ASYNC) {
                    /* The head waits for its lock: later graphs wait for it;
                     * the guard stays. The grant may already be resuming
                     * the machine on another thread. */
                    orv_spinlock_lock(&list->lock);
                    list->async_block_node_return = 1;
                    orv_spinlock_unlock(&list->lock);
                    return ORV_E_IN_PROGRESS;
                }
                orv_spinlock_lock(&list->lock);
                // The guard keeps the pass in being, so the graph can be read here even if it has
                // completed meanwhile.
                list->current_dag = dag->next_dag;
                // A graph that finishes inside the call gets no done callback, so its completion
                // is booked here instead.
                if (rc != ORV_E_IN_PROGRESS) {
                    list->inflight_count--;
                    list->num_dags_done++;
                    keep_first(list, rc);
                }
                orv_spinlock_unlock(&list->lock);
                if (rc != ORV_OK && rc != ORV_E_IN_PROGRESS)
                    break; /* a synchronous failure stops the launching */
            }
            /* Drop the guard; the state is set in the same critical
             * section, so a completion that finds the count at 0 finds the
             * machine waiting. */
            orv_spinlock_lock(&list->lock);
            // With two graphs still running the count goes from 3 to 2, and their completions
            // finish the list. If both ended during the launching it goes from 1 to 0, and this
            // invocation goes on to DONE itself.
            const bool last = --list->inflight_count == 0;
            list->state = last ? ORV_SAM_RAID_DLM_DONE : ORV_SAM_RAID_DLM_WAIT_FOR_DAGS;
            orv_spinlock_unlock(&list->lock);
            if (!last)
                return ORV_E_IN_PROGRESS;
            break;
        }
        case ORV_SAM_RAID_DLM_WAIT_FOR_STRIPE_LOCK:
            /* Resumed by the fire-next callback: the awaited graph runs. */
            orv_spinlock_lock(&list->lock);
            list->async_block_node_return = 1;
            // The launch returned without moving current_dag, so it still names the graph that
            // waited. If that was the last one, the launch loop finds null and just drops the
            // guard.
            list->current_dag = list->current_dag->next_dag;
            orv_spinlock_unlock(&list->lock);
            list->state = ORV_SAM_RAID_DLM_LAUNCH;
            break;
        case ORV_SAM_RAID_DLM_WAIT_FOR_DAGS:
            list->state = ORV_SAM_RAID_DLM_DONE;
            break;
        case ORV_SAM_RAID_DLM_DONE: {
            orv_spinlock_lock(&list->lock);
            const orv_status_t rc = list->dag_list_machine_rc;
            orv_spinlock_unlock(&list->lock);
            trace32(raid_op, ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__DONE, resumed, (orv_uint32_t)rc);
            if (!resumed)
                return rc;
            // The callback may end the pass, so the list is not read after it.
            list->callback(list->callback_arg, rc);
            return ORV_E_IN_PROGRESS;
        }
        }
    }
}

void orv_sam_raid_dag_list_dag_done_cb(orv_sam_raid_dag_t *, orv_sam_raid_dag_list_t *list, orv_sam_packed_args_t *,
                                       orv_status_t status)
{
    orv_spinlock_lock(&list->lock);
    // An old value of 1 means this was the last graph and the guard is gone, so the machine is in
    // WAIT_FOR_DAGS when it is re-entered below.
    const bool last = list->inflight_count-- == 1;
    list->num_dags_done++;
    keep_first(list, status);
    const orv_status_t rc = list->dag_list_machine_rc;
    const orv_uint32_t inflight = list->inflight_count, done = list->num_dags_done;
    /* Past the lock only the last completion may touch the list or the
     * pass: that one may end them both at once. */
    orv_sam_raid_op_t *op = list->raid_op;
    const orv_uint32_t uniq = uniq_of(op);
    orv_spinlock_unlock(&list->lock);
    trace32_of(uniq, ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__DAG_CLOSURE, (orv_uint32_t)rc, last, inflight, done);
    if (last)
        (void)orv_sam_raid_dag_list_machine(op);
}

void orv_sam_raid_dag_list_fire_next_dag_cb(orv_sam_raid_dag_t *dag)
{
    ORV_ASSERT(dag != ((void *)0));
    // The guard is still held here, so the pass exists even if the graph has already completed on
    // another thread.
    orv_sam_raid_op_t *op = dag->raid_op;
    orv_sam_trace_64(SET, ORV_SAM_TRACE_MSG_SAM__DAG_LIST_MCN__NEXT_DAG_CLOSURE, uniq_of(op),
                     (orv_uint64_t)(orv_vmoffset_t)dag);
    (void)orv_sam_raid_dag_list_machine(op);
}
