/* RAID 5 graphs and their choice (see orv_sam_raid_raid5_dag.h). */
#include "storage/sam/raid/orv_sam_raid_raid5_dag.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_funcs.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/raid/orv_sam_raid_xor.h"

// Chooses and builds the graph of nodes that carries out one operation on one RAID 5 stripe. The
// selection function weighs the operation, the lost units and the size of a write and hands back a
// builder. The fuller builders link a block node, reads, an XOR and a commit, then any writes, up
// to a terminate node. In the write graphs the new bytes stay in a unit's first buffer and what is
// read from the components goes to its second. A write to a mirror-like stripe takes the stripe
// lock already at the choice, through this pointer, and its graph then carries the lock.
decltype(orv_sam_raid_raid5_choice_lock_acquire) orv_sam_raid_raid5_choice_lock_acquire =
    orv_sam_raid_stripe_lock_acquire;

namespace {

typedef orv_sam_raid_dag_node_t node_t;
typedef orv_sam_raid_stripe_unit_t unit_t;
typedef orv_sam_raid_stripe_t stripe_t;

// A null unit, or one with no component object, counts as not lost, so callers may pass
// parity_units without testing it first.
bool unavailable(const unit_t *u)
{
    return u != nullptr && u->comp_obj != nullptr && u->comp_obj->avail_state == ORV_AGG_COMP_STATE_UNAVAILABLE;
}
// This is not the opposite of unavailable: a null unit, a unit without a component object and a
// component in any other state give false in both.
bool raid5_dag_normal(const unit_t *u)
{
    return u != nullptr && u->comp_obj != nullptr && u->comp_obj->avail_state == ORV_AGG_COMP_STATE_NORMAL;
}

/* A unit with data on a lost component. */
bool data_on_lost(const stripe_t *s)
{
    // A lost component whose unit has length 0 does not count here, because the operation does not
    // touch its bytes. lost_units does count it.
    for (const unit_t *u = s->stripe_units; u != nullptr; u = u->next)
        if (u->comp_length != 0 && unavailable(u))
            return true;
    return false;
}

/* The stripe's units on lost components, its parity unit among them. */
unsigned lost_units(const stripe_t *s)
{
    // Lengths play no part here. A lost parity unit and one lost data unit without data give 2,
    // which makes the selection refuse a write even though data_on_lost is false.
    unsigned n = unavailable(s->parity_units) ? 1 : 0;
    for (const unit_t *u = s->stripe_units; u != nullptr; u = u->next)
        n += unavailable(u) ? 1 : 0;
    return n;
}

orv_status_t raid5_dag_make(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag, node_t **out, orv_uint32_t type,
                            orv_sam_raid_node_func_t func, orv_uint16_t succ, orv_uint16_t pred, unit_t *unit = nullptr)
{
    // The numbers of successors and predecessors are given when the node is made, so a builder has
    // to count its reads and writes before it makes the nodes around them.
    return orv_sam_raid_dag_init_node(raid_op, out, type, func, succ, pred, unit, dag);
}

// Puts a node for the unit between upper and lower. The position is the slot used in both, so the
// nodes hung between the same pair need distinct positions that stay below the counts those two
// were made with.
constexpr auto attach = orv_sam_raid_dag_attach_node;

/* A buffer for the unit's second range [offset, offset + length), aligned
 * like `like`. */
orv_status_t raid5_dag_second_range(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag, unit_t *unit,
                                    orv_uint64_t offset, orv_uint32_t length, const orv_sg_entry_t *like)
{
    // Has to run before the read that fills this range is attached, as its callers do. The buffer
    // goes on the graph's shutdown list, so nothing that outlives the graph may keep using it.
    unit->offset_two = offset;
    unit->length_two = length;
    return orv_sam_raid_get_sg_with_aligned_buffer(raid_op, dag->dag_shutdown_list, length, 4,
                                                   like != nullptr ? like->buffer : nullptr, &unit->sg_entry_two);
}

/* The attach that first gives the unit its own range as second range. */
orv_status_t attach_with_sg2(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag, unit_t *unit, orv_uint16_t i,
                             node_t *upper, node_t *lower, orv_sam_raid_node_func_t func, orv_uint32_t kind,
                             const orv_sg_entry_t *like)
{
    // The second range equals the first here, so the old bytes land beside the new ones without
    // overwriting them.
    orv_status_t st = raid5_dag_second_range(raid_op, dag, unit, unit->comp_offset, unit->comp_length, like);
    if (st != ORV_OK)
        return st;
    return attach(raid_op, dag, unit, i, upper, lower, func, kind);
}

/* The units with data, in list order, at most num_data_units of them,
 * from position `first` of upper and lower; the count in *count. */
orv_status_t attach_units_with_data(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag, stripe_t *s, node_t *upper,
                                    node_t *lower, orv_sam_raid_node_func_t func, orv_uint32_t kind, bool with_sg2,
                                    orv_uint16_t *count)
{
    *count = 0;
    // The second buffers are aligned like the parity's first one, so a builder that wants them
    // should prepare the parity buffer before it calls this.
    const orv_sg_entry_t *like = s->parity_units != nullptr ? s->parity_units->sg_entry : nullptr;
    // A unit without data is passed over and takes up no position. With lengths 4096, 0, 4096 and
    // num_data_units 2, the first unit gets position 0 and the third position 1, and the count of
    // 2 is the position the caller gives to the parity. The bound on the count keeps the loop from
    // using that slot for data.
    for (unit_t *u = s->stripe_units; u != nullptr && *count < s->num_data_units; u = u->next) {
        if (u->comp_length == 0)
            continue;
        orv_status_t st = with_sg2 ? attach_with_sg2(raid_op, dag, u, *count, upper, lower, func, kind, like)
                                   : attach(raid_op, dag, u, *count, upper, lower, func, kind);
        if (st != ORV_OK)
            return st;
        (*count)++;
    }
    return ORV_OK;
}

/* ---- graph choice ---- */

/* The grant of a lock graph choice waits for. */
struct grant_wait {
    // The mutex guards all the fields below it. The record lives on the stack of lock_for_choice,
    // which therefore must not return while a queued request can still call granted.
    orv_mutex_t m;
    orv_cond_t cv;
    // The wait loops on this flag and not on the signal alone, so a grant that comes before the
    // wait begins is not missed and a spurious wakeup does no harm.
    bool done = false;
    orv_sm_range_lock_id_t lock_id = 0, unique_id = 0;
    orv_status_t status = ORV_OK;
};

void granted(void *arg, void *, orv_sm_range_lock_id_t lock_id, orv_sm_range_lock_id_t unique_id, orv_status_t status)
{
    auto *w = static_cast<grant_wait *>(arg);
    // The results are stored and the signal is sent under the mutex. The waiter needs that mutex
    // to leave its wait, so it cannot destroy the condition variable before the signal is done.
    orv_mutex_lock(&w->m);
    w->lock_id = lock_id;
    w->unique_id = unique_id;
    w->status = status;
    w->done = true;
    orv_cond_signal(&w->cv);
    orv_mutex_unlock(&w->m);
}

/* The stripe's lock in write mode, into its range_lock_id. A request
 * queued behind another waits here for its grant (the holder's graphs run
 * on other threads), so a queued answer is not taken for a failure. */
orv_status_t lock_for_choice(orv_sam_raid_op_t *raid_op, stripe_t *s, orv_uint64_t first)
{
    grant_wait w;
    orv_status_t st = orv_mutex_init(&w.m);
    if (st != ORV_OK)
        return st;
    if ((st = orv_cond_init(&w.cv)) != ORV_OK) {
        orv_mutex_destroy(&w.m);
        return st;
    }
    // The range is stored in the stripe before the request, because every later release, after the
    // choice, on failure or at shutdown, takes its offset and length from there. The lock covers
    // one stripe number, not a byte range.
    s->lock_offset = first;
    s->lock_length = 1;
    s->lock_params_valid = 1;
    st = orv_sam_raid_raid5_choice_lock_acquire(raid_op->packed_args, first, 1, ORV_SAM_RAID_LOCK_WRITE, granted, &w,
                                                nullptr, &s->range_lock_id, &s->lock_token);
    // Only a queued request waits. Any other answer means that the call has already settled the
    // matter, and waiting for a callback then could block for ever.
    if (st == ORV_E_IN_PROGRESS) {
        orv_mutex_lock(&w.m);
        while (!w.done)
            orv_cond_wait(&w.cv, &w.m);
        orv_mutex_unlock(&w.m);
        st = w.status;
        // A late grant delivers its ids through the callback, so they are copied into the stripe
        // here. The status is then turned into the one for a lock taken at once, and both ways
        // share the end of the function. A failed grant keeps its own status and leaves the ids
        // alone.
        if (st == ORV_OK) {
            s->range_lock_id = w.lock_id;
            s->lock_token = w.unique_id;
            st = ORV_E_SAM_LOCK_TAKEN;
        }
    }
    orv_cond_destroy(&w.cv);
    orv_mutex_destroy(&w.m);
    // ORV_E_SAM_LOCK_TAKEN is the good outcome here in spite of its name, and callers see it as
    // ORV_OK.
    if (st == ORV_E_SAM_LOCK_TAKEN) {
        orv_log(ORV_LOG_ERR, 2, "orv_sam: lock acquiring in dag creation \n");
        return ORV_OK;
    }
    return st;
}

orv_status_t unlock_after_choice(orv_sam_raid_op_t *raid_op, stripe_t *s)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: lock released in select dag func");
    // ORV_E_SAM_LOCK_RELEASED likewise stands for success. The id is cleared whatever the result,
    // so the stripe does not go on naming a lock it has given up.
    orv_status_t st =
        orv_sam_raid_stripe_lock_release(raid_op->packed_args, s->lock_offset, s->lock_length, s->range_lock_id);
    s->range_lock_id = 0;
    return st == ORV_OK || st == ORV_E_SAM_LOCK_RELEASED ? ORV_OK : st;
}

/* A lock taken at the choice whose graph never ran (the pass failed
 * before) goes with the pass. */
void release_if_held(void *d)
{
    // Runs from the operation's shutdown list. The flag decides whether there is still anything to
    // release: once the lock has gone and the flag is 0, this does nothing, which prevents a
    // second release.
    auto *dag = static_cast<orv_sam_raid_dag_t *>(d);
    if (dag->stripe_lock_held == 0)
        return;
    stripe_t *s = dag->stripe;
    (void)orv_sam_raid_stripe_lock_release(dag->raid_op->packed_args, s->lock_offset, s->lock_length,
                                           s->range_lock_id);
    dag->stripe_lock_held = 0;
}

/* The graph holds the lock its stripe took at the choice: its terminate
 * node (or its undo) releases it. */
orv_status_t hold(orv_sam_raid_op_t *op, stripe_t *s, orv_status_t st, orv_sam_raid_dag_t **out)
{
    // When the builder failed there is no graph to carry the lock, so it is released right here
    // and the builder's own error is returned, not that of the release.
    if (st != ORV_OK) {
        (void)orv_sam_raid_stripe_lock_release(op->packed_args, s->lock_offset, s->lock_length, s->range_lock_id);
        return st;
    }
    (*out)->stripe_lock_held = 1;
    // The flag is set before the shutdown entry is made, so the entry finds it set if the pass
    // ends early.
    return orv_shutdown_proc(op->op_shutdown_list, nullptr, release_if_held, *out);
}
// The builder runs as an argument, so it has finished and filled *out before hold looks at either.
// The wrapper has the signature of a builder, which lets the choice return it like any other. It
// must be used only after lock_for_choice has succeeded for the same stripe.
orv_status_t locked_mirrored_write(orv_sam_raid_op_t *op, stripe_t *s, orv_uint32_t n, orv_sam_raid_dag_t **out)
{
    return hold(op, s, orv_sam_raid_raid1_create_mirrored_write_dag(op, s, n, out), out);
}
orv_status_t locked_nonredundant_write(orv_sam_raid_op_t *op, stripe_t *s, orv_uint32_t n, orv_sam_raid_dag_t **out)
{
    return hold(op, s, orv_sam_raid_raid1_create_nonredundant_write_dag(op, s, n, out), out);
}

// Tests run from the special to the general: a map of two components, then a degraded operation,
// then a growing object that is still a mirror, and the size of the write last. Just the locked
// builders leave here with the stripe lock held; each other way out has either taken none or given
// it back.
orv_status_t choose_write(orv_sam_raid_op_t *raid_op, stripe_t *s, orv_uint32_t comp_num, orv_uint64_t u,
                          orv_uint64_t W, orv_uint64_t c, orv_sam_raid_dag_builder_t *out)
{
    // last_offset is the last byte itself, not one past it, hence the 1: offsets 0 to 4095 make
    // 4096 bytes.
    const orv_uint64_t length = s->last_offset - s->first_offset + 1;
    if (comp_num == 2) {
        *out = raid_op->degraded != 0 ? orv_sam_raid_raid1_create_nonredundant_write_dag
                                      : orv_sam_raid_raid1_create_mirrored_write_dag;
        return ORV_OK;
    }
    const unit_t *parity = s->parity_units;
    orv_status_t st;
    if (raid_op->degraded != 0) {
        // The stripe can be written without parity arithmetic in two cases. With the parity
        // component lost there is no parity to maintain. With two components present and a write
        // that ends inside the first unit, the parity covers a single data unit and so equals it.
        // The parity's state is read anew at each call, so the second call, made under the lock,
        // sees a change that came while the lock was awaited.
        auto mirror_like = [&] { return unavailable(parity) || (c == 2 && u > s->last_offset); };
        if (mirror_like()) {
            if ((st = lock_for_choice(raid_op, s, s->stripe_index)) != ORV_OK)
                return st;
            if (mirror_like()) {
                *out = data_on_lost(s) || unavailable(parity) ? locked_nonredundant_write : locked_mirrored_write;
                return ORV_OK;
            }
            // The stripe no longer qualifies, so the lock goes back before an ordinary builder is
            // chosen; those do not expect to inherit one.
            if ((st = unlock_after_choice(raid_op, s)) != ORV_OK)
                return st;
        }
        *out = data_on_lost(s) ? orv_sam_raid_create_reconstruct_write_dag : orv_sam_raid_create_small_write_dag;
        // Size does not matter in a degraded write. Data for a lost unit needs the reconstruct
        // graph, since that data can be kept only through the parity. If the lost unit gets no
        // data, the small write serves, as it touches just the units with data and the parity,
        // while the reconstruct graph panics on a lost unit without data.
        return ORV_OK;
    }
    // Such a write lies in the first unit of the object and so in stripe 0, which is why 0 is the
    // number locked.
    if (c == 2 && u > s->last_offset) {
        if ((st = lock_for_choice(raid_op, s, 0)) != ORV_OK)
            return st;
        if (c == 2 && u > s->last_offset) {
            *out = locked_mirrored_write;
            return ORV_OK;
        }
        if ((st = unlock_after_choice(raid_op, s)) != ORV_OK)
            return st;
    }
    // With u = 65536 and five components W is 262144. A write of 262144 bytes takes the full
    // graph, 131073 the reconstruct graph, and 131072 the small one, because exactly half is not
    // more than half. The more of the stripe is new, the less remains to be read for a
    // reconstruct.
    if (length == W)
        *out = orv_sam_raid_create_full_write_dag;
    else if (length > W / 2)
        *out = orv_sam_raid_create_reconstruct_write_dag;
    else
        *out = orv_sam_raid_create_small_write_dag;
    return ORV_OK;
}

} // namespace

// Picks a builder but builds nothing. A write may come back with the stripe lock held, and then
// the chosen builder has to be run, since it is what passes the lock on to a graph or releases it.
orv_status_t orv_sam_raid_raid5_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                    orv_sam_raid_dag_builder_t *out)
{
    ORV_ASSERT(raid_op!=((void *)0));
    ORV_ASSERT(stripe!=((void *)0));
    const orv_uint16_t sop = raid_op->packed_args->stor_op;
    // A verify goes on even when no data unit is counted: its builder works from the total number
    // of units and the parity's length, not from num_data_units.
    if (stripe->num_data_units == 0 && sop != ORV_SAM_OP_VERIFY_PARITY) {
        *out = orv_sam_raid_create_null_dag;
        return ORV_OK;
    }
    const orv_sam_raid_layout_ops_and_params_t *ops =
        raid_op->layout_ops != nullptr ? raid_op->layout_ops : orv_sam_raid_get_layout_ops_and_params(raid_op->layout_hdr);
    if (ops == nullptr)
        return ORV_E_INVAL;
    const orv_uint64_t u = ops->get_stripe_unit_size(raid_op->layout_hdr);
    orv_uint64_t W = 0;
    orv_status_t st = ops->get_stripe_data_width(raid_op->layout_hdr, &W);
    if (st != ORV_OK)
        return st;
    // This is the number of components present now, while comp_num below is the full number of the
    // layout. The two differ while an object is growing.
    const orv_uint64_t c = raid_op->comp_a->size;
    const orv_uint32_t comp_num = ops->get_comp_num(raid_op->layout_hdr);
    /* More lost units than the one parity unit stands for: the lost data
     * cannot be read, nor the parity kept whole. */
    if (lost_units(stripe) > 1 && (sop == ORV_SAM_OP_WRITE || (sop == ORV_SAM_OP_READ && data_on_lost(stripe))))
        return ORV_E_SAM_DEGRADED;
    switch (sop) {
    // A lost component matters to a read only if wanted bytes lie on it, so other reads take the
    // plain graph even in a degraded operation. A map of two components also takes the plain
    // graph, having a whole copy and no parity to compute from.
    case ORV_SAM_OP_READ:
        *out = comp_num != 2 && raid_op->degraded != 0 && !unavailable(stripe->parity_units) && data_on_lost(stripe)
                   ? orv_sam_raid_create_degraded_read_dag
                   : orv_sam_raid_raid1_create_nonredundant_read_dag;
        return ORV_OK;
    case ORV_SAM_OP_WRITE:
        return choose_write(raid_op, stripe, comp_num, u, W, c, out);
    case ORV_SAM_OP_VERIFY_PARITY:
        *out = orv_sam_raid_create_verify_parity_dag;
        return ORV_OK;
    case ORV_SAM_OP_SET_LENGTH:
        *out = orv_sam_raid_create_set_length_dag;
        return ORV_OK;
    default:
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_sam: invalid stor op: ~u ~F\n", (unsigned)sop);
        return ORV_E_INVAL;
    }
}

orv_status_t orv_sam_raid_raid5_prepare_stripe_unit_buffer(orv_sam_raid_op_t *raid_op, orv_shutdown_list_t *sl,
                                                           orv_sam_raid_stripe_t *stripe,
                                                           orv_sam_raid_stripe_unit_t *unit)
{
    // The buffer holds a whole stripe unit whatever the unit's present length, so later changes to
    // comp_length within the unit still fit. The list sl sets how long the buffer lasts, and the
    // caller must choose one that outlives the last node using it.
    ORV_ASSERT(raid_op != nullptr && stripe != nullptr && unit != nullptr);
    const orv_uint32_t u = raid_op->layout_ops != nullptr && raid_op->layout_ops->get_stripe_unit_size != nullptr
                               ? raid_op->layout_ops->get_stripe_unit_size(raid_op->layout_hdr)
                               : raid_op->layout_hdr->hdr.raid5_left.stripe_unit0;
    return orv_sam_raid_get_sg_with_aligned_buffer(raid_op, sl, u, 4, stripe->aligned_data, &unit->sg_entry);
}

// For a stripe the operation leaves untouched: the block node leads straight to the terminate
// node, with no I/O and no commit, so the stripe still has a graph that starts and ends like the
// others.
orv_status_t orv_sam_raid_create_null_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                          orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID5_NULL, &dag);
    if (st != ORV_OK)
        return st;
    node_t *block, *term;
    if ((st = raid5_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, 1, 0)) !=
            ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             1)) != ORV_OK)
        return st;
    orv_sam_raid_dag_link(block, 0, term, 0);
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

// Reads the old data and old parity, computes the new parity and only then writes. The parity
// changes by what the data changes: old data 12, new data 10 and old parity 5 give 5 ^ 12 ^ 10 =
// 3, with no need for the untouched units. For two data units the block node has three successors:
// two data reads and the parity read.
orv_status_t orv_sam_raid_create_small_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                 orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    unit_t *parity = stripe->parity_units;
    ORV_ASSERT(parity != nullptr);
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID5_SMALL_WRITE, &dag);
    if (st != ORV_OK ||
        (st = orv_sam_raid_raid5_prepare_stripe_unit_buffer(raid_op, dag->dag_shutdown_list, stripe, parity)) !=
            ORV_OK)
        return st;
    const orv_uint16_t k = stripe->num_data_units;
    node_t *block, *xr, *commit, *term;
    if ((st = raid5_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, k + 1,
                             0)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &xr, ORV_SAM_RAID_XOR_NODE, orv_sam_raid_small_write_xor, 1, k + 1,
                             parity)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, k + 1, 1)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             k + 1)) != ORV_OK)
        return st;
    // The data reads fill positions 0 to k - 1 and the parity read takes the next. The old bytes
    // go to the second buffers, because the XOR needs them beside the new data.
    orv_uint16_t reads, writes;
    if ((st = attach_units_with_data(raid_op, dag, stripe, block, xr, orv_sam_raid_obsd_read, ORV_SAM_RAID_READ_NODE,
                                     true, &reads)) != ORV_OK ||
        (st = attach_with_sg2(raid_op, dag, parity, reads, block, xr, orv_sam_raid_obsd_read, ORV_SAM_RAID_READ_NODE,
                              parity->sg_entry)) != ORV_OK)
        return st;
    // Every write hangs below the commit and the commit below the XOR, so no write can overwrite
    // old bytes before all of them have been read, and a failed read leaves the components
    // unchanged.
    orv_sam_raid_dag_link(xr, 0, commit, 0);
    if ((st = attach_units_with_data(raid_op, dag, stripe, commit, term, orv_sam_raid_obsd_write,
                                     ORV_SAM_RAID_WRITE_NODE, false, &writes)) != ORV_OK ||
        (st = attach(raid_op, dag, parity, writes, commit, term, orv_sam_raid_obsd_write, ORV_SAM_RAID_WRITE_NODE)) !=
            ORV_OK)
        return st;
    // The surrounding nodes were made with k + 1 slots. If the list held fewer units with data
    // than num_data_units says, a slot would stay empty.
    ORV_ASSERT(reads == k && writes == k);
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

// All the data of the stripe is new, so the parity follows from the caller's bytes alone and the
// graph has no reads.
orv_status_t orv_sam_raid_create_full_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    unit_t *parity = stripe->parity_units;
    ORV_ASSERT(parity != nullptr);
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID5_FULL_WRITE, &dag);
    // The parity buffer goes on the operation's list and not on the graph's, unlike in the other
    // builders, because the gathered writes still need it once the graphs have finished.
    if (st != ORV_OK ||
        (st = orv_sam_raid_raid5_prepare_stripe_unit_buffer(raid_op, raid_op->op_shutdown_list, stripe, parity)) !=
            ORV_OK)
        return st;
    /* The writes go out gathered, one per component, after the list; the
     * stripe stays locked until then. */
    raid_op->dag_list->do_FWO = 1;
    dag->defer_lock_release = 1;
    // This total includes the parity. With t = 5 the loop below attaches four data units at
    // positions 0 to 3 and leaves i at 4, the parity's position.
    const orv_uint16_t t = stripe->total_stripe_unit_number;
    node_t *block, *xr, *commit, *term;
    if ((st = raid5_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, 1, 0)) !=
            ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &xr, ORV_SAM_RAID_XOR_NODE, orv_sam_raid_xor, 1, 1, parity)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, t, 1)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             t)) != ORV_OK)
        return st;
    orv_sam_raid_dag_link(block, 0, xr, 0);
    orv_sam_raid_dag_link(xr, 0, commit, 0);
    orv_uint16_t i = 0;
    for (unit_t *u = stripe->stripe_units; u != nullptr && i + 1 < t; u = u->next, i++)
        if ((st = attach(raid_op, dag, u, i, commit, term, orv_sam_raid_dag_delay_obsd_for_full_write_optimization_op,
                         ORV_SAM_RAID_FWO_NODE)) != ORV_OK)
            return st;
    if ((st = attach(raid_op, dag, parity, i, commit, term, orv_sam_raid_dag_delay_obsd_for_full_write_optimization_op,
                     ORV_SAM_RAID_FWO_NODE)) != ORV_OK)
        return st;
    ORV_ASSERT(i + 1 == t);
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

// Computes the parity from new data and from what it reads of the other units, never from the old
// parity. With all units present it reads the parts of the row that the write leaves alone. With
// one lost, it works on the range of the lost unit's data, which is then held only through the
// parity.
orv_status_t orv_sam_raid_create_reconstruct_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                       orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    unit_t *parity = stripe->parity_units;
    ORV_ASSERT(parity != nullptr);
    const orv_uint32_t u = raid_op->layout_ops->get_stripe_unit_size(raid_op->layout_hdr);
    /* The row's start on the components, from the parity unit's place (a
     * grouped layout's stripe lies lower down than its index times u). */
    const orv_uint64_t row = parity->comp_offset / u * u;
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID5_RECONSTRUCT_WRITE, &dag);
    if (st != ORV_OK ||
        (st = orv_sam_raid_raid5_prepare_stripe_unit_buffer(raid_op, dag->dag_shutdown_list, stripe, parity)) !=
            ORV_OK)
        return st;
    /* The lost unit carries data: the others' bytes of its range rebuild
     * the parity of that range alone. */
    unit_t *failed = nullptr;
    for (unit_t *x = stripe->stripe_units; x != nullptr; x = x->next)
        if (unavailable(x)) {
            // The choice sends a degraded write here only if a lost unit has data, and it refuses
            // two lost units, so a lost unit without data cannot come from there.
            if (x->comp_length == 0)
                orv_panic("orv_sam_raid_raid5: Invalid code path\n");
            failed = x;
        }
    /* What each other unit reads: the failed range, or the part of its row
     * the write does not cover. */
    auto range_of = [&](const unit_t *x, orv_uint64_t *off, orv_uint32_t *len) {
        if (failed != nullptr) {
            /* The failed range less what x writes (x's data is new). */
            orv_uint64_t a = failed->comp_offset, b = a + failed->comp_length;
            // For a failed range [16384, 65536), a unit that writes [0, 20480) moves a up to 20480
            // and reads 45056 bytes. For a failed range [0, 65536), a unit that writes [16384,
            // 65536) moves b down to 16384 and reads the first 16384. A unit without data reads
            // the whole failed range, and one that covers it ends with a equal to b and reads
            // nothing.
            const orv_uint64_t xa = x->comp_offset, xb = xa + x->comp_length;
            if (x->comp_length != 0 && xa <= a)
                a = xb > a ? (xb < b ? xb : b) : a;
            else if (x->comp_length != 0)
                b = xa < b ? xa : b;
            *off = a;
            *len = (orv_uint32_t)(b - a);
            return;
        }
        *off = x->comp_length != 0 && x->comp_offset != row ? row : row + x->comp_length;
        *len = u - x->comp_length;
    };
    orv_uint16_t r = 0;
    // A counting pass, as the nodes need the number of reads before any is attached. It must skip
    // the same units as the attaching loop below, or slots and reads would not match.
    for (unit_t *x = stripe->stripe_units; x != nullptr; x = x->next) {
        orv_uint64_t off;
        orv_uint32_t len;
        if (x == failed || x->comp_length == u)
            continue;
        range_of(x, &off, &len);
        r += len != 0;
    }
    // No reads remain when the other units are wholly new, as in a write of the whole stripe with
    // one component lost. The block node is then linked directly to an XOR that expects no second
    // buffers.
    const bool reads = r != 0;
    node_t *block, *xr, *commit, *term;
    if ((st = raid5_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func,
                             reads ? r : 1, 0)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &xr, ORV_SAM_RAID_XOR_NODE,
                             reads ? orv_sam_raid_xor_after_read : orv_sam_raid_xor, 1, reads ? r : 1, parity)) !=
            ORV_OK)
        return st;
    if (!reads)
        orv_sam_raid_dag_link(block, 0, xr, 0);
    orv_uint16_t i = 0;
    for (unit_t *x = stripe->stripe_units; x != nullptr && reads; x = x->next) {
        orv_uint64_t off;
        orv_uint32_t len;
        if (x == failed || x->comp_length == u)
            continue;
        range_of(x, &off, &len);
        if (len == 0)
            continue;
        if ((st = raid5_dag_second_range(raid_op, dag, x, off, len, parity->sg_entry)) != ORV_OK ||
            (st = attach(raid_op, dag, x, i++, block, xr, orv_sam_raid_obsd_read, ORV_SAM_RAID_READ_NODE)) != ORV_OK)
            return st;
    }
    // The parity is written over the failed range alone. This has to come after the row start was
    // taken from the parity's old offset, and before the parity write is attached.
    if (failed != nullptr) {
        parity->comp_offset = failed->comp_offset;
        parity->comp_length = failed->comp_length;
    }
    // The lost unit gets no write and the parity gets one: three units with data, one of them
    // lost, make 3 - 1 + 1 = 3 writes.
    const orv_uint16_t w = (orv_uint16_t)(stripe->num_data_units - (failed != nullptr ? 1 : 0) + 1);
    if ((st = raid5_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, w, 1)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             w)) != ORV_OK)
        return st;
    orv_sam_raid_dag_link(xr, 0, commit, 0);
    orv_uint16_t j = 0;
    // The loop stops one short of w, which keeps the last position for the parity.
    for (unit_t *x = stripe->stripe_units; x != nullptr && j + 1 < w; x = x->next) {
        if (x->comp_length == 0 || !raid5_dag_normal(x))
            continue;
        /* The write sends the new data, not what was read back. */
        if ((st = attach(raid_op, dag, x, j++, commit, term, orv_sam_raid_obsd_write, ORV_SAM_RAID_WRITE_NODE)) !=
            ORV_OK)
            return st;
    }
    if ((st = attach(raid_op, dag, parity, j, commit, term, orv_sam_raid_obsd_write, ORV_SAM_RAID_WRITE_NODE)) !=
        ORV_OK)
        return st;
    ORV_ASSERT(j + 1 == w);
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

// Rebuilds the lost unit from the parity and the same range of all other units. Bytes the caller
// asked for are read where they belong and serve the XOR too; the rest of the range is read into
// buffers of its own. Nothing is written, so commit and terminate follow the XOR directly.
orv_status_t orv_sam_raid_create_degraded_read_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                   orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    unit_t *parity = stripe->parity_units;
    ORV_ASSERT(parity != nullptr);
    const orv_uint32_t u = raid_op->layout_ops->get_stripe_unit_size(raid_op->layout_hdr);
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID5_DEGRADED_READ, &dag);
    if (st != ORV_OK ||
        (st = orv_sam_raid_raid5_prepare_stripe_unit_buffer(raid_op, dag->dag_shutdown_list, stripe, parity)) !=
            ORV_OK)
        return st;
    /* The parity is read back into its second buffer. */
    parity->sg_entry_two = parity->sg_entry;
    // The parity's range is the yardstick for the whole graph: every surviving unit must supply
    // these bytes, in one piece or in two.
    parity->offset_two = parity->comp_offset;
    parity->length_two = parity->comp_length;
    parity->sg_entry = nullptr;
    unit_t *degraded = nullptr;
    orv_uint16_t added = 0;
    for (unit_t **p = &stripe->stripe_units; *p != nullptr; p = &(*p)->next) {
        unit_t *x = *p;
        if (unavailable(x)) {
            degraded = x;
            continue;
        }
        // A unit the caller did not ask for still takes part in the XOR and so needs a read, which
        // num_data_units does not include.
        if (x->comp_length == 0) {
            added++;
            continue;
        }
        if (x->comp_length == u || x->sg_entry == nullptr)
            continue;
        /* The rest of its row, read beside the caller's bytes. */
        unit_t *extra;
        // The new unit stays linked in the stripe's list, so it is taken from the operation's list
        // and not from the graph's.
        if ((st = orv_sam_raid_get_stripe_unit(&extra, raid_op->op_shutdown_list)) != ORV_OK)
            return st;
        ORV_ASSERT(extra != ((void *)0));
        extra->map_index = x->map_index;
        extra->comp_obj = x->comp_obj;
        // The unit's own range and the extra one together make up the parity's range. For a parity
        // range [0, 65536), a unit holding [0, 16384) gets an extra [16384, 65536), and one
        // holding [49152, 65536) gets [0, 49152).
        extra->comp_length = parity->comp_length - x->comp_length;
        extra->comp_offset = x->comp_offset == parity->comp_offset ? parity->comp_offset + x->comp_length
                                                                     : parity->comp_offset;
        extra->flags |= ORV_SAM_RAID_UNIT_NOT_IN_RESULT;
        if ((st = orv_sam_raid_get_sg_with_aligned_buffer(raid_op, dag->dag_shutdown_list, extra->comp_length, 4,
                                                          parity->sg_entry_two->buffer, &extra->sg_entry)) != ORV_OK)
            return st;
        // Extras go in at the front, behind the loop, so it does not visit them. If x was the
        // head, p now leads to the extra and has to step past it; otherwise x would come up again
        // and get a second extra.
        extra->next = stripe->stripe_units;
        stripe->stripe_units = extra;
        if (p == &stripe->stripe_units)
            p = &extra->next; /* x is now the second */
        added++;
    }
    ORV_ASSERT(degraded != ((void *)0));
    // num_data_units includes the lost unit, which is not read, and its place in the count goes to
    // the parity. With four data units, of which the read wants the lost one whole and part of
    // another, that is 2, plus one extra and two untouched units: 5 reads.
    const orv_uint16_t r = (orv_uint16_t)(stripe->num_data_units + added);
    node_t *block, *xr, *commit, *term;
    if ((st = raid5_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, r, 0)) !=
            ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &xr, ORV_SAM_RAID_XOR_NODE, orv_sam_raid_xor_after_read, 1, r, degraded)) !=
            ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, 1, 1)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             1)) != ORV_OK)
        return st;
    orv_uint16_t i = 0;
    for (unit_t *x = stripe->stripe_units; x != nullptr; x = x->next) {
        if (x == degraded)
            continue;
        // A unit without a buffer of its own is one the caller gets nothing from, so it reads the
        // whole parity range into a second buffer.
        if (x->sg_entry == nullptr &&
            (st = raid5_dag_second_range(raid_op, dag, x, parity->comp_offset, parity->comp_length,
                                         parity->sg_entry_two)) != ORV_OK)
            return st;
        if ((st = attach(raid_op, dag, x, i++, block, xr, orv_sam_raid_obsd_read, ORV_SAM_RAID_READ_NODE)) != ORV_OK)
            return st;
    }
    if ((st = attach(raid_op, dag, parity, i++, block, xr, orv_sam_raid_obsd_read, ORV_SAM_RAID_READ_NODE)) != ORV_OK)
        return st;
    ORV_ASSERT(i == r);
    orv_sam_raid_dag_link(xr, 0, commit, 0);
    orv_sam_raid_dag_link(commit, 0, term, 0);
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

namespace {

/* The bytes of the named component's unit that a correction rebuilds: up
 * to its length for the verified range's end, at most `most`. */
orv_uint32_t named_unit_length(const orv_sam_packed_args_t *packed, const unit_t *u, orv_uint32_t most)
{
    for (orv_uint16_t i = 0; i < packed->vp_count; i++) {
        if (packed->vp_comp_index[i] != u->map_index)
            continue;
        // For a component length of 100000 and a unit at 65536 the answer is 34464. The test for
        // an end at or before the unit comes first because the subtraction is unsigned and would
        // wrap. A component that is not listed gets `most`.
        const orv_uint64_t end = packed->vp_comp_length[i];
        if (end <= u->comp_offset)
            return 0;
        return end - u->comp_offset < most ? (orv_uint32_t)(end - u->comp_offset) : most;
    }
    return most;
}

} // namespace

// Reads every unit of the stripe, recomputes one of them from the others and compares it with what
// is stored. That one is the parity unless the stripe names a unit to correct. A write of the
// recomputed unit is added only for a correcting mode.
orv_status_t orv_sam_raid_create_verify_parity_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                   orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    unit_t *parity = stripe->parity_units;
    ORV_ASSERT(parity != nullptr);
    unit_t *target = stripe->correct_unit != nullptr ? stripe->correct_unit : parity;
    const auto *args = static_cast<const orv_sam_verify_parity_args_t *>(raid_op->packed_args->args);
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID5_VERIFY_PARITY, &dag);
    if (st != ORV_OK ||
        (st = orv_sam_raid_raid5_prepare_stripe_unit_buffer(raid_op, dag->dag_shutdown_list, stripe, parity)) !=
            ORV_OK)
        return st;
    if (target != parity) {
        if ((st = orv_sam_raid_raid5_prepare_stripe_unit_buffer(raid_op, dag->dag_shutdown_list, stripe, target)) !=
            ORV_OK)
            return st;
        /* A verify stripe's data units carry no range of their own: the
         * named one is rebuilt over the bytes its component holds in this
         * stripe up to the verified end, not over none. */
        target->comp_length = named_unit_length(raid_op->packed_args, target, parity->comp_length);
    }
    const orv_uint16_t t = stripe->total_stripe_unit_number;
    /* The correcting branch: mode 1 with a named component in this stripe,
     * or mode 2. */
    bool correct = args != nullptr && args->mode == 2;
    // In mode 1 a single match anywhere in the stripe, the parity included, is enough. Units
    // without a component object cannot match, and a null id list leaves the graph read-only.
    if (args != nullptr && args->mode == 1 && args->comp_dev_ids != nullptr)
        for (const unit_t *list : {(const unit_t *)stripe->stripe_units, (const unit_t *)parity})
            for (const unit_t *x = list; x != nullptr; x = x->next)
                for (orv_uint16_t i = 0; i < args->comp_count; i++)
                    correct = correct || (x->comp_obj != nullptr && x->comp_obj->dev_id == args->comp_dev_ids[i]);
    node_t *block, *xr, *verify, *commit, *term;
    if ((st = raid5_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, t, 0)) !=
            ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &xr, ORV_SAM_RAID_XOR_NODE, orv_sam_raid_xor_after_read, 1, t, target)) !=
            ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &verify, ORV_SAM_RAID_VERIFY_PARITY_NODE, orv_sam_raid_compare_parity, 1, 1,
                             target)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, 1, 1)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             correct ? 2 : 1)) != ORV_OK)
        return st;
    orv_uint16_t i = 0;
    for (const unit_t *list : {(const unit_t *)stripe->stripe_units, (const unit_t *)parity})
        for (unit_t *x = const_cast<unit_t *>(list); x != nullptr && i < t; x = x->next) {
            // The length comes from the parity for every unit, because the XOR needs equally long
            // ranges. The target is read too: its stored bytes go to the second buffer, while its
            // first one is ready for the recomputed bytes.
            if ((st = raid5_dag_second_range(raid_op, dag, x, x->comp_offset, parity->comp_length, parity->sg_entry)) !=
                    ORV_OK ||
                (st = attach(raid_op, dag, x, i++, block, xr, orv_sam_raid_obsd_read, ORV_SAM_RAID_READ_NODE)) !=
                    ORV_OK)
                return st;
            if (list == parity)
                break;
        }
    ORV_ASSERT(i == t);
    orv_sam_raid_dag_link(xr, 0, verify, 0);
    orv_sam_raid_dag_link(verify, 0, commit, 0);
    if (!correct) {
        orv_sam_raid_dag_link(commit, 0, term, 0);
    } else {
        // The conditional node has two ways on: slot 0 leads straight to the end and slot 1 goes
        // through the write of the target. Both arrive at the terminate node, which is why that
        // was made with two predecessors in the correcting case.
        node_t *cond, *write;
        if ((st = raid5_dag_make(raid_op, dag, &cond, ORV_SAM_RAID_CONDITIONAL_NODE, nullptr, 2, 1)) != ORV_OK ||
            (st = raid5_dag_make(raid_op, dag, &write, ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, 1, 1,
                                 target)) != ORV_OK)
            return st;
        orv_sam_raid_dag_link(commit, 0, cond, 0);
        orv_sam_raid_dag_link(cond, 0, term, 0);
        orv_sam_raid_dag_link(cond, 1, write, 0);
        orv_sam_raid_dag_link(write, 0, term, 1);
    }
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

// Reads the data that counts for the stripe and computes a parity from it, without reading the old
// parity. The setattrs and the parity write come after the commit, so the reads finish before any
// component's length changes.
orv_status_t orv_sam_raid_create_set_length_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    unit_t *parity = stripe->parity_units;
    ORV_ASSERT(parity != nullptr);
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID5_SET_LENGTH, &dag);
    if (st != ORV_OK ||
        (st = orv_sam_raid_raid5_prepare_stripe_unit_buffer(raid_op, dag->dag_shutdown_list, stripe, parity)) !=
            ORV_OK)
        return st;
    const orv_uint16_t k = stripe->num_data_units, t = stripe->total_stripe_unit_number;
    node_t *block, *xr, *commit, *term;
    if ((st = raid5_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func,
                             k != 0 ? k : 1, 0)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &xr, ORV_SAM_RAID_XOR_NODE, orv_sam_raid_small_write_xor, 1, k != 0 ? k : 1,
                             parity)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, t + 1, 1)) != ORV_OK ||
        (st = raid5_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             t + 1)) != ORV_OK)
        return st;
    orv_uint16_t reads = 0;
    if (k == 0) {
        orv_sam_raid_dag_link(block, 0, xr, 0); /* nothing left in the stripe: a zero parity */
    } else if ((st = attach_units_with_data(raid_op, dag, stripe, block, xr, orv_sam_raid_obsd_read,
                                            ORV_SAM_RAID_READ_NODE, true, &reads)) != ORV_OK) {
        return st;
    }
    orv_sam_raid_dag_link(xr, 0, commit, 0);
    orv_uint16_t i = 0;
    for (unit_t *x = stripe->stripe_units; x != nullptr && i < t; x = x->next)
        if ((st = attach(raid_op, dag, x, i++, commit, term, orv_sam_raid_obsd_setattr, ORV_SAM_RAID_SETATTR_NODE)) !=
            ORV_OK)
            return st;
    // The parity takes the position after the last setattr. It gets a write and not a setattr,
    // because its contents change with the data that remains.
    if ((st = attach(raid_op, dag, parity, i, commit, term, orv_sam_raid_obsd_write, ORV_SAM_RAID_WRITE_NODE)) !=
        ORV_OK)
        return st;
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}
