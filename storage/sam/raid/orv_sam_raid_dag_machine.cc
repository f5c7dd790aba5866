/* The operation-graph machine (see orv_sam_raid_dag_machine.h). */
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_list_machine.h"
#include "storage/sam/raid/orv_sam_raid_op.h"

namespace {

// Runs one graph level by level. A level is made of a head's successors; when they are done the
// first of them, or the chosen branch of a conditional node, heads the next, until the terminate
// node is done or a rollback stops the graph. The machine is entered once to start and again for
// each node that completes asynchronously, and the invocation that finds the level's num_launched
// at 0 carries the graph on. These invocations may run on different threads, so the counts are
// changed under the graph's mutex.
constexpr orv_uint32_t DAG_SET = ORV_SAM_TRACE_SET_RAID_MACHINES;

orv_sam_packed_args_t *packed_of(const orv_sam_raid_dag_t *dag)
{
    return dag->raid_op != nullptr ? dag->raid_op->packed_args : nullptr;
}

orv_uint32_t dag_uniq_of(const orv_sam_raid_dag_t *dag)
{
    const orv_sam_packed_args_t *p = packed_of(dag);
    return p != nullptr ? p->seqnum : 0;
}

void dag_trace(const orv_sam_raid_dag_t *dag, orv_uint32_t msg, const void *what, orv_uint32_t w1, orv_uint32_t w2 = 0,
               orv_uint32_t w3 = 0)
{
    if (orv_sam_trace_on(DAG_SET))
        orv_sam_trace_insert__type_data_mix_impl(msg, dag_uniq_of(dag), (orv_uint64_t)(orv_vmoffset_t)dag,
                                                 (orv_uint64_t)(orv_vmoffset_t)what, w1, w2, w3, 0);
}

bool goes_on(const orv_sam_raid_dag_t *dag)
{
    // Rolling forward still launches the remaining levels in spite of the failure; only a rollback
    // stops the graph early.
    return dag->state == ORV_SAM_RAID_DAG_EXECUTING || dag->state == ORV_SAM_RAID_DAG_ROLL_FORWARD;
}

/* The node that heads the level after head's. */
orv_sam_raid_dag_node_t *next_head(const orv_sam_raid_dag_node_t *head)
{
    return head->node_type == ORV_SAM_RAID_CONDITIONAL_NODE ? head->succ[head->branch] : head->succ[0];
}

/* Under the lock: where a graph goes once its head is done. */
orv_uint32_t after_head(orv_sam_raid_dag_t *dag, orv_sam_raid_dag_node_t *head)
{
    if (!goes_on(dag))
        return ORV_SAM_RAID_DAG_MCN__DONE;
    dag->current_node = head;
    return head->node_type == ORV_SAM_RAID_TERMINATE_NODE ? ORV_SAM_RAID_DAG_MCN__DONE
                                                           : ORV_SAM_RAID_DAG_MCN__LAUNCH_LEVEL;
}

/* Entered with the lock held, which it releases: whether the level is
 * complete, and what follows it. */
orv_uint32_t check_level(orv_sam_raid_dag_t *dag)
{
    orv_uint32_t next;
    // The caller lowered the count under this same hold of the lock, so just one invocation can
    // find 0 and move the graph on.
    orv_sam_raid_dag_node_t *head = dag->current_node;
    if (head->num_launched != 0)
        next = ORV_SAM_RAID_DAG_MCN__GO_ASYNC;
    else
        next = after_head(dag, next_head(head));
    orv_mutex_unlock(&dag->lock);
    return next;
}

} // namespace

void orv_sam_raid_dag_machine_node_done(orv_sam_raid_dag_node_t *node, orv_status_t status, orv_bool_t take_lock)
{
    orv_sam_raid_dag_t *dag = node->dag;
    if (take_lock)
        orv_mutex_lock(&dag->lock);
    if (node->node_status == ORV_OK)
        node->node_status = status;
    node->node_state = ORV_SAM_RAID_NODE_DONE;
    // The graph's head runs before there is a current node, so it is counted in no level.
    if (dag->current_node != nullptr)
        dag->current_node->num_launched--;
    const orv_uint16_t done = ++dag->nodes_done;
    // Counted before the direction is chosen below, so a commit node that itself fails already
    // makes the graph roll forward.
    if (node->node_type == ORV_SAM_RAID_COMMIT_NODE)
        dag->commits_done++;
    if (node->node_status != ORV_OK)
        dag->state = dag->commits_done == 0 && dag->can_roll_back != 0 ? ORV_SAM_RAID_DAG_ROLL_BACKWARD
                                                                        : ORV_SAM_RAID_DAG_ROLL_FORWARD;
    if (dag->status == ORV_OK)
        dag->status = status;
    if (take_lock)
        orv_mutex_unlock(&dag->lock);
    dag_trace(dag, ORV_SAM_TRACE_MSG_SAM__DAG_MCN__NODE_DONE, node, done, (orv_uint32_t)status);
}

orv_status_t orv_sam_raid_dag_machine_launch_node(orv_sam_raid_dag_node_t *node)
{
    orv_sam_raid_dag_t *dag = node->dag;
    // Set before do_func, because a completion may re-enter the machine before do_func returns and
    // must not be taken for a start.
    node->node_state = ORV_SAM_RAID_NODE_LAUNCHED;
    orv_mutex_lock(&dag->lock);
    if (dag->current_node != nullptr)
        dag->current_node->num_launched++;
    orv_mutex_unlock(&dag->lock);
    dag_trace(dag, ORV_SAM_TRACE_MSG_SAM__DAG_MCN__LAUNCH_NODE, node, node->node_type);
    orv_status_t rc = ORV_OK;
    if (node->do_func != nullptr)
        rc = node->do_func(packed_of(dag), node, dag->raid_op);
    // The completion books the node itself and may already have run, so the node is not touched
    // here.
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    orv_sam_raid_dag_machine_node_done(node, rc, ORV_TRUE);
    return rc;
}

orv_status_t orv_sam_raid_dag_machine(orv_sam_raid_dag_node_t *node, orv_status_t status)
{
    orv_sam_raid_dag_t *dag = node->dag;
    // This also decides how the result travels: the starting invocation returns it, a later one
    // passes it to done_cb.
    const bool starting = node->node_state == ORV_SAM_RAID_NODE_NOT_LAUNCHED;
    orv_uint32_t state = starting ? ORV_SAM_RAID_DAG_MCN__START : ORV_SAM_RAID_DAG_MCN__HANDLE_CLOSURE;
    orv_uint32_t prev = ORV_SAM_RAID_DAG_MCN__INVALID;
    bool header_went_async = false, fire_next = false;

    for (;;) {
        dag_trace(dag, ORV_SAM_TRACE_MSG_SAM__DAG_MCN__SWITCH, node, prev, state);
        prev = state;
        switch (state) {
        case ORV_SAM_RAID_DAG_MCN__START:
            dag->state = ORV_SAM_RAID_DAG_EXECUTING;
            dag->current_node = nullptr;
            dag_trace(dag, ORV_SAM_TRACE_MSG_SAM__DAG_MCN__BEGIN, node, dag->dag_type);
            if (orv_sam_raid_dag_machine_launch_node(dag->head_node) == ORV_E_IN_PROGRESS) {
                // Makes the return value differ from a plain in-progress, so that the graph list
                // holds back its next graph until this head has its lock.
                header_went_async = true;
                state = ORV_SAM_RAID_DAG_MCN__GO_ASYNC;
                break;
            }
            orv_mutex_lock(&dag->lock);
            state = after_head(dag, dag->head_node);
            orv_mutex_unlock(&dag->lock);
            break;
        case ORV_SAM_RAID_DAG_MCN__LAUNCH_LEVEL: {
            orv_sam_raid_dag_node_t *head = dag->current_node;
            orv_mutex_lock(&dag->lock);
            head->num_launched = 1; /* the guard: no completion sees 0 while we fire */
            orv_mutex_unlock(&dag->lock);
            if (head->node_type == ORV_SAM_RAID_CONDITIONAL_NODE) {
                (void)orv_sam_raid_dag_machine_launch_node(head->succ[head->branch]);
            } else {
                dag_trace(dag, ORV_SAM_TRACE_MSG_SAM__DAG_MCN__LAUNCH_LEVEL, head, head->num_succ);
                for (orv_uint16_t i = 0; i < head->num_succ; i++)
                    (void)orv_sam_raid_dag_machine_launch_node(head->succ[i]);
            }
            orv_mutex_lock(&dag->lock);
            // Say three nodes were fired and one finished at once: the count is 1 + 3 - 1 = 3, and
            // 2 without the guard, so the level goes asynchronous. With all three finished it
            // drops to 0 and this invocation starts the next level.
            head->num_launched--;
            /* Straight on into the check, without a record of its own. */
            prev = ORV_SAM_RAID_DAG_MCN__CHECK_LEVEL_DONE;
            state = check_level(dag);
            break;
        }
        case ORV_SAM_RAID_DAG_MCN__CHECK_LEVEL_DONE: /* entered with the lock held */
            state = check_level(dag);
            break;
        case ORV_SAM_RAID_DAG_MCN__HANDLE_CLOSURE:
            orv_mutex_lock(&dag->lock);
            // ORV_FALSE because the lock is already held; for a node inside a level it stays held,
            // so that check_level judges the count this completion left.
            orv_sam_raid_dag_machine_node_done(node, status, ORV_FALSE);
            if (node->node_type != ORV_SAM_RAID_BLOCK_NODE) {
                state = ORV_SAM_RAID_DAG_MCN__CHECK_LEVEL_DONE; /* the lock stays held */
                break;
            }
            /* The head's work went asynchronous (its stripe lock): this
             * invocation releases the list's next graph. */
            state = after_head(dag, node);
            orv_mutex_unlock(&dag->lock);
            fire_next = true;
            break;
        case ORV_SAM_RAID_DAG_MCN__GO_ASYNC:
            if (fire_next)
                orv_sam_raid_dag_list_fire_next_dag_cb(dag);
            return header_went_async ? (orv_status_t)ORV_E_SAM_BLOCK_NODE_ASYNC : (orv_status_t)ORV_E_IN_PROGRESS;
        case ORV_SAM_RAID_DAG_MCN__DONE: {
            // A rollback gets here only when the nodes launched in the current level are done, so
            // the undo does not run beside their work.
            if (dag->state == ORV_SAM_RAID_DAG_ROLL_BACKWARD && dag->undo_func != nullptr) {
                orv_status_t rc = dag->undo_func(packed_of(dag), dag->head_node);
                // The undo has to finish inside the call, as no state here waits for it.
                ORV_ASSERT(rc != ((orv_status_t)55));
                // A failed undo takes the place of the failure that caused the rollback.
                if (rc != ORV_OK)
                    dag->status = rc;
            }
            dag->state = ORV_SAM_RAID_DAG_DONE;
            // Cleared after its run, so that it is not run a second time when the pass's own list
            // returns the graph.
            if (dag->dag_shutdown_list != nullptr) {
                orv_shutdown_list_run(dag->dag_shutdown_list, 0);
                dag->dag_shutdown_list = nullptr;
            }
            const orv_status_t rc = dag->status;
            dag_trace(dag, ORV_SAM_TRACE_MSG_SAM__DAG_MCN__END, node, (orv_uint32_t)rc);
            // The next graph is launched before done_cb, while this one is still in the list's
            // count. After done_cb the pass may be gone, so nothing of it is read.
            if (fire_next)
                orv_sam_raid_dag_list_fire_next_dag_cb(dag);
            if (starting)
                return rc;
            dag->done_cb(dag, dag->dag_list, packed_of(dag), rc);
            return ORV_E_IN_PROGRESS;
        }
        default:
            orv_panic("dag_machine in illegal state");
        }
    }
}
