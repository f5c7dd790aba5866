/* Block, terminate and delayed full-write nodes (see
 * orv_sam_raid_dag_funcs.h). */
#include "storage/sam/raid/orv_sam_raid_dag_funcs.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_test_defect.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/raid/orv_sam_raid_stripe_lock.h"

// Holds the work functions for the start and end of a graph, and the one that gathers data for
// delayed full writes. The block node asks lock_mode which stripe lock is needed and takes it,
// either inside the call or later through orv_sam_raid_range_lock_cb, which resumes the graph
// machine. stripe_lock_held records the lock; release clears it, called from the terminate node
// or, after a rollback, from the undo. What graphs share through their graph list is changed under
// that list's spinlock.
decltype(orv_sam_raid_block_lock_acquire) orv_sam_raid_block_lock_acquire = orv_sam_raid_stripe_lock_acquire;

namespace {

void dag_funcs_trace(orv_sam_packed_args_t *packed, orv_uint32_t set, orv_uint32_t msg, const void *a,
                     orv_uint64_t b = 0, orv_uint64_t c = 0, orv_uint64_t d = 0)
{
    if (orv_sam_trace_on(set))
        orv_sam_trace_insert__type_data_64_impl(msg, packed != nullptr ? packed->seqnum : 0,
                                                (orv_uint64_t)(orv_vmoffset_t)a, b, c, d);
}

/* The mode of the stripe lock the graph needs, or 0 for none. */
orv_status_t lock_mode(const orv_sam_packed_args_t *packed, const orv_sam_raid_dag_t *dag, orv_uint8_t *mode)
{
    *mode = 0;
    const orv_sam_raid_stripe_t *s = dag->stripe;
    const orv_sam_raid_op_t *op = dag->raid_op;
    const bool degraded = op->degraded != 0;
    const orv_uint16_t sop = packed->stor_op;
    if (dag->stripe_lock_held != 0 || s->range_lock_id != 0)
        return ORV_OK;
    if (dag->dag_type == ORV_SAM_RAID_DAG_RAID5_NULL || dag->dag_type == ORV_SAM_RAID_DAG_SETATTR ||
        dag->dag_type == ORV_SAM_RAID_DAG_GETATTR)
        return ORV_OK;
    if (!degraded && (sop == ORV_SAM_OP_READ || sop == ORV_SAM_OP_VERIFY_PARITY))
        return ORV_OK;
    if (s->stripe_index == ORV_SAM_RAID_FULL_WRITE_STRIPE_INDEX)
        return ORV_OK;
    if (op->layout_ops == nullptr || op->layout_ops->needs_stripe_lock == 0)
        return ORV_OK;
    switch (sop) {
    case ORV_SAM_OP_READ:
    case ORV_SAM_OP_VERIFY_PARITY:
        *mode = ORV_SAM_RAID_LOCK_READ;
        return ORV_OK;
    case ORV_SAM_OP_WRITE:
    case ORV_SAM_OP_SET_LENGTH:
        *mode = degraded ? ORV_SAM_RAID_LOCK_WRITE_DEGRADED : ORV_SAM_RAID_LOCK_WRITE;
        return ORV_OK;
    // An operation with no lock mode fails here with mode still 0; it gets this far only for a
    // stripe and a layout that need a lock.
    default:
        return ORV_E_NOT_SUPPORTED;
    }
}

/* 1764 is the release's success. */
orv_status_t release(orv_sam_packed_args_t *packed, orv_sam_raid_dag_t *dag)
{
    orv_sam_raid_stripe_t *s = dag->stripe;
    orv_status_t st = orv_sam_raid_stripe_lock_release(packed, s->lock_offset, s->lock_length, s->range_lock_id);
    if (st == ORV_E_SAM_LOCK_RELEASED || st == ORV_OK) {
        // Cleared only once the release succeeded, so that the terminate node and the undo do not
        // release the same lock twice; after a failure the graph still counts as holding it.
        dag->stripe_lock_held = 0;
        return ORV_OK;
    }
    return st;
}

} // namespace

orv_status_t orv_sam_raid_dag_block_do_func(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                            orv_sam_raid_op_t *)
{
    orv_sam_raid_dag_t *dag = node->dag;
    orv_sam_raid_stripe_t *s = dag->stripe;
    dag_funcs_trace(packed, ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__DAG_BLOCK_DO_FUNCTION, node,
                    dag->dag_type, s != nullptr ? s->stripe_index : 0);
    orv_uint8_t mode;
    orv_status_t st = lock_mode(packed, dag, &mode);
    if (st != ORV_OK || mode == 0)
        return st;
    ORV_ASSERT(s->lock_params_valid != 0);
    st = orv_sam_raid_block_lock_acquire(packed, s->lock_offset, s->lock_length, mode, orv_sam_raid_range_lock_cb,
                                          packed, node, &s->range_lock_id, &s->lock_token);
    // A lock granted inside the call is reported by this status and has to be turned into ORV_OK,
    // since the machine takes other values as failures. An in-progress result is passed on below
    // and leaves the node open until the callback comes.
    if (st == ORV_E_SAM_LOCK_TAKEN) {
        dag->stripe_lock_held = 1;
        if (orv_test_defect_on(ORV_TEST_DEFECT_STRIPE_LOCK_EARLY))
            return release(packed, dag);
        return ORV_OK;
    }
    return st;
}

void orv_sam_raid_range_lock_cb(void *p, void *n, orv_sm_range_lock_id_t lock_id, orv_sm_range_lock_id_t lock_token,
                                orv_status_t status)
{
    auto *packed = static_cast<orv_sam_packed_args_t *>(p);
    auto *node = static_cast<orv_sam_raid_dag_node_t *>(n);
    orv_sam_raid_dag_t *dag = node->dag;
    orv_sam_raid_stripe_t *s = dag->stripe;
    // On a failed grant the ids and the held flag stay as they are, so the undo finds no lock to
    // release, and the status handed to the machine makes the block node fail.
    if (status == ORV_OK) {
        ORV_ASSERT(lock_id != 0);
        s->range_lock_id = lock_id;
        s->lock_token = lock_token;
        dag->stripe_lock_held = 1;
        if (orv_test_defect_on(ORV_TEST_DEFECT_STRIPE_LOCK_EARLY))
            status = release(packed, dag);
    }
    dag_funcs_trace(packed, ORV_SAM_TRACE_SET_STRIPE_LOCKS, ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_CB1, node, lock_id,
                    lock_token);
    // Traced before the machine runs, because resuming the graph may finish it and the whole pass;
    // nothing here may touch the node or the stripe afterwards.
    dag_funcs_trace(packed, ORV_SAM_TRACE_SET_STRIPE_LOCKS, ORV_SAM_TRACE_MSG_SAM__STRIPE_LOCK_CB2, node,
                    s->lock_offset, s->lock_length, (orv_uint64_t)status);
    (void)orv_sam_raid_dag_machine(node, status);
}

orv_status_t orv_sam_raid_dag_block_undo_func(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *head)
{
    orv_sam_raid_dag_t *dag = head->dag;
    dag_funcs_trace(packed, ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__DAG_BLOCK_UNDO_FUNCTION, head,
                    dag->stripe_lock_held);
    // The machine replaces the graph's status with a failure returned here; ORV_OK keeps the error
    // that caused the rollback.
    return dag->stripe_lock_held != 0 ? release(packed, dag) : ORV_OK;
}

orv_status_t orv_sam_raid_dag_terminate_do_func(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                orv_sam_raid_op_t *)
{
    orv_sam_raid_dag_t *dag = node->dag;
    dag_funcs_trace(packed, ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__DAG_TERMINATE_DO_FUNCTION, node,
                    dag->defer_lock_release, dag->stripe_lock_held);
    if (dag->defer_lock_release != 0) {
        orv_sam_raid_dag_list_t *list = dag->dag_list;
        ORV_ASSERT(list != nullptr && list->kept_dags != nullptr);
        orv_spinlock_lock(&list->lock);
        // Graphs of one list can finish at the same time, so slot and count move together under
        // the lock. kept_dags needs a slot for each graph that defers its release.
        list->kept_dags[list->num_kept_dags++] = dag;
        orv_spinlock_unlock(&list->lock);
        return ORV_OK;
    }
    return dag->stripe_lock_held != 0 ? release(packed, dag) : ORV_OK;
}

orv_status_t orv_sam_raid_dag_delay_obsd_for_full_write_optimization_op(orv_sam_packed_args_t *,
                                                                        orv_sam_raid_dag_node_t *node,
                                                                        orv_sam_raid_op_t *)
{
    orv_sam_raid_dag_list_t *list = node->dag->dag_list;
    orv_sam_raid_stripe_unit_t *u = node->stripe_unit;
    ORV_ASSERT(list->sg_entries != nullptr && list->last_entries_ptr != nullptr);
    ORV_ASSERT(u != nullptr && u->map_index < list->num_fw_comps);
    const orv_uint16_t i = u->map_index;
    orv_spinlock_lock(&list->lock);
    // The first unit with data to arrive for a component fixes the offset of its delayed write;
    // later ones only add data. A unit without entries changes nothing.
    if (list->fw_offset_set[i] == 0 && u->sg_entry != nullptr) {
        list->fw_offsets[i] = u->comp_offset;
        list->fw_offset_set[i] = 1;
    }
    // last_entries_ptr[i] addresses the link to fill next. If a unit brings entries A and B, A
    // goes into that link and the walk ends at B's next, where the following unit's chain is hung.
    // Entries are linked, not copied, so they must live until the delayed write has used them.
    if (list->fw_offset_set[i] != 0 && u->sg_entry != nullptr) {
        *list->last_entries_ptr[i] = u->sg_entry;
        orv_sg_entry_t **tail = list->last_entries_ptr[i];
        while (*tail != nullptr)
            tail = &(*tail)->next;
        list->last_entries_ptr[i] = tail;
    }
    orv_spinlock_unlock(&list->lock);
    return ORV_OK;
}
