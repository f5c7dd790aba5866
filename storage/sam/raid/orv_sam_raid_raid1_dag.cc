/* Non-redundant, mirrored and RAID 1 verify-parity graphs (see orv_sam_raid_raid1_dag.h). */
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_funcs.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Scratch arrays in this file are taken from this pool and handed back to it with the same size
// they were allocated with, so keep the size expression of each allocation and its free identical.
constexpr orv_mem_pool_id_t RAID1_DAG_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
typedef orv_sam_raid_dag_node_t node_t;
typedef orv_sam_raid_stripe_unit_t unit_t;

// A unit with no component object is neither normal nor unavailable: both tests return false for
// it, so one is not the negation of the other.
bool is_normal(const unit_t *u) { return u->comp_obj != nullptr && u->comp_obj->avail_state == ORV_AGG_COMP_STATE_NORMAL; }
bool is_unavailable(const unit_t *u)
{
    return u->comp_obj != nullptr && u->comp_obj->avail_state == ORV_AGG_COMP_STATE_UNAVAILABLE;
}

// The counts succ and pred size the node's links when it is created, and the builders fill those
// slots one by one afterwards with orv_sam_raid_dag_link. A count therefore has to be final before
// the node is made. Without a unit the node belongs to the graph's control flow, or gets its unit
// later, as the correcting writes do.
orv_status_t make(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag, node_t **out, orv_uint32_t type,
                  orv_sam_raid_node_func_t func, orv_uint16_t succ, orv_uint16_t pred, unit_t *unit = nullptr)
{
    return orv_sam_raid_dag_init_node(raid_op, out, type, func, succ, pred, unit, dag);
}

/* The first unit of the list with data. */
unit_t *first_with_data(orv_sam_raid_stripe_t *stripe)
{
    // A zero-length unit still counts when it carries a scatter-gather list. Units with neither
    // are skipped, so the result need not be the head of the list.
    for (unit_t *u = stripe->stripe_units; u != nullptr; u = u->next)
        if (u->comp_length != 0 || u->sg_entry != nullptr)
            return u;
    return nullptr;
}

/* The data of a first unit on a lost component goes to the parity unit
 * (a two-component RAID 5 object); null when the first unit is readable. */
unit_t *redirect_to_parity(orv_sam_raid_stripe_t *stripe, unit_t *first)
{
    unit_t *head = stripe->stripe_units;
    // Only the head of the list can be redirected. An unavailable unit further on is left to
    // command_nodes, which panics on it.
    if (head == nullptr || !is_unavailable(head) || (head->comp_length == 0 && head->sg_entry == nullptr))
        return nullptr;
    ORV_ASSERT(head == first && head->sg_entry != nullptr);
    unit_t *parity = stripe->parity_units;
    ORV_ASSERT(parity != nullptr);
    // The parity unit keeps its own component object and takes over only the buffers, offset and
    // length. The command thus goes to the surviving component but moves the lost unit's data, and
    // for a read the bytes land directly in the buffers meant for the first unit.
    parity->sg_entry = head->sg_entry;
    parity->comp_offset = head->comp_offset;
    parity->comp_length = head->comp_length;
    return parity;
}

/* The command nodes of k consecutive units from the first with data (or
 * the one redirected to parity), into nodes[0..k); *redirected, when
 * given, is set to whether the parity unit stands in for the first. */
orv_status_t command_nodes(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag, orv_sam_raid_stripe_t *stripe,
                           orv_uint32_t type, orv_sam_raid_node_func_t func, orv_sam_raid_node_func_t redirect_func,
                           node_t **nodes, orv_uint16_t *k, bool *redirected = nullptr)
{
    // On entry *k is the number of units wanted, and nodes must have room for that many. On return
    // it is the number of nodes made, which the redirect cuts to 1. Callers must size their
    // commit, block and terminate nodes from the returned value.
    unit_t *first = first_with_data(stripe);
    ORV_ASSERT(first != nullptr);
    if (redirected != nullptr)
        *redirected = false;
    if (unit_t *parity = redirect_to_parity(stripe, first)) {
        *k = 1;
        if (redirected != nullptr)
            *redirected = true;
        // The redirected command may need another function than the normal one: the read graph
        // passes a plain read here and the read with holes for ordinary units, while the write
        // graph passes the same write for both.
        return make(raid_op, dag, &nodes[0], type, redirect_func, 1, 1, parity);
    }
    unit_t *u = first;
    for (orv_uint16_t i = 0; i < *k; i++, u = u->next) {
        ORV_ASSERT(u != nullptr);
        // Redirection was already ruled out above, so a lost component here has nothing to stand
        // in for it. Issuing the command anyway would address a component that cannot answer.
        if (is_unavailable(u))
            orv_panic("Unexpected component state\n");
        orv_status_t st = make(raid_op, dag, &nodes[i], type, func, 1, 1, u);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

/* The commit of a read taken from the parity unit in place of the lost
 * first unit: what it read is that unit's data, and a read delivers only
 * what its data units read (the rest comes back as zeros). */
orv_status_t credit_redirected_read(orv_sam_packed_args_t *, node_t *node, orv_sam_raid_op_t *)
{
    // This runs as the commit node's function, after the read it depends on, so the parity unit's
    // result_length is already final when it is copied.
    orv_sam_raid_stripe_t *stripe = node->dag->stripe;
    stripe->stripe_units->result_length = stripe->parity_units->result_length;
    return ORV_OK;
}

/* Scratch space for k node pointers: inline for small stripes. */
struct node_array {
    // Up to 16 pointers need no allocation: k = 16 stays inline, k = 17 goes to the heap. The
    // nodes pointer refers into the object itself in the inline case, so an instance must not be
    // copied or moved.
    node_t *inline_nodes[16];
    node_t **nodes = inline_nodes;
    size_t size = 0;
    orv_status_t init(orv_uint32_t k)
    {
        if (k <= 16)
            return ORV_OK;
        // A nonzero size marks heap use for the destructor, which also tests the pointer because
        // size is set even when the allocation fails. Freeing there covers the early error returns
        // of the builders.
        size = k * sizeof(node_t *);
        nodes = static_cast<node_t **>(orv_malloc_zero(size, RAID1_DAG_POOL));
        return nodes != nullptr ? ORV_OK : ORV_E_NOMEM;
    }
    ~node_array()
    {
        if (size != 0 && nodes != nullptr)
            orv_free(nodes, size, RAID1_DAG_POOL);
    }
};

/* The graph's units in list order, then the parity units. */
template <typename F> void for_each_unit(orv_sam_raid_stripe_t *stripe, F f)
{
    // The order matters to callers that stop after a number of units, such as the normal-component
    // count of the write graph: data units are seen before parity units.
    for (unit_t *u = stripe->stripe_units; u != nullptr; u = u->next)
        f(u);
    for (unit_t *u = stripe->parity_units; u != nullptr; u = u->next)
        f(u);
}

// Compares the bytes of two lists whose chunks may be cut differently, by walking both with an
// offset into the current chunk. Chunks of 4 and 4 against one of 8 take two steps of 4 bytes and
// then end together.
bool sg_equal(const orv_sg_entry_t *a, const orv_sg_entry_t *b)
{
    size_t ao = 0, bo = 0;
    for (;;) {
        // Loops rather than tests once, so that empty chunks are passed over too. After both loops
        // each side either has bytes left in its chunk or is at its end.
        while (a != nullptr && ao == a->chunk_size) {
            a = a->next;
            ao = 0;
        }
        while (b != nullptr && bo == b->chunk_size) {
            b = b->next;
            bo = 0;
        }
        // Equal only if both lists ended at the same point; if one still has bytes, the lengths
        // differ.
        if (a == nullptr || b == nullptr)
            return a == b;
        const size_t n = a->chunk_size - ao < b->chunk_size - bo ? a->chunk_size - ao : b->chunk_size - bo;
        if (memcmp((const char *)a->buffer + ao, (const char *)b->buffer + bo, n) != 0)
            return false;
        ao += n;
        bo += n;
    }
}

bool same_replica(const unit_t *a, const unit_t *b)
{
    // The cheap length test comes first and spares reading the buffers when the replicas cannot
    // match.
    return a->comp_length == b->comp_length && sg_equal(a->sg_entry, b->sg_entry);
}

void copy_out(const orv_sg_entry_t *e, void *to)
{
    char *p = static_cast<char *>(to);
    for (; e != nullptr; e = e->next) {
        memcpy(p, e->buffer, e->chunk_size);
        p += e->chunk_size;
    }
}

/* The replicas as read, into the caller's dump area. */
void dump_replicas(orv_sam_parity_info_t *info, unit_t **units, orv_uint16_t t)
{
    // The count is cleared before the checks, so a dump that cannot be made shows as zero entries
    // and not as stale ones. It is set to t only after the last copy.
    info->count = 0;
    if (t > ORV_SAM_PARITY_INFO_MAX)
        return;
    // All entries are checked before the first byte is copied, which makes the dump all or
    // nothing: one missing or too small buffer leaves every entry untouched.
    for (orv_uint16_t i = 0; i < t; i++)
        if (units[i]->comp_length > info->buffer_capacity || info->entries[i].buffer == nullptr)
            return;
    for (orv_uint16_t i = 0; i < t; i++) {
        orv_sam_parity_info_entry_t &e = info->entries[i];
        e.dev_id = units[i]->comp_obj != nullptr ? units[i]->comp_obj->dev_id : 0;
        e.length = units[i]->comp_length;
        e.is_parity = 0;
        copy_out(units[i]->sg_entry, e.buffer);
    }
    info->count = t;
}

/* The correction branch of a verify-parity graph, when it has one. */
struct correction {
    node_t *cond = nullptr;
    node_t *commit = nullptr; /* the second commit: its successors are the writes */
    orv_uint16_t used = 0;

    explicit correction(node_t *verify)
    {
        // Finds the branch by walking the links the builder made: verify, first commit, then a
        // conditional node whose slot 1 leads to the second commit. In a check-only graph the
        // terminate node follows the first commit, so the type test fails and cond stays null.
        // Changing the link slots in the builder requires the same change here. Callers must test
        // cond before using rewrite or finish, as both dereference commit.
        node_t *first_commit = verify->num_succ != 0 ? verify->succ[0] : nullptr;
        if (first_commit == nullptr || first_commit->num_succ == 0)
            return;
        node_t *c = first_commit->succ[0];
        if (c->node_type != ORV_SAM_RAID_CONDITIONAL_NODE || c->num_succ < 2)
            return;
        cond = c;
        commit = c->succ[1];
    }
    /* The next WRITE node rewrites target with source's bytes. */
    void rewrite(unit_t *target, const unit_t *source)
    {
        // Each rewrite uses up one prepared write node. The number of nodes was fixed when the
        // graph was built, so requests beyond it are dropped.
        if (used >= commit->num_succ)
            return;
        // No bytes are copied: the target now shares the source's buffers. It keeps its own
        // component and offset, so the write goes to the target's place with the source's
        // contents. From here on the target's original bytes can no longer be reached through the
        // unit.
        target->sg_entry = source->sg_entry;
        target->comp_length = source->comp_length;
        commit->succ[used++]->stripe_unit = target;
    }
    /* Writes not needed do nothing. */
    void finish()
    {
        // The spare nodes stay linked, since the terminate node counts them among its
        // predecessors; only their work is removed.
        for (orv_uint16_t i = used; i < commit->num_succ; i++)
            commit->succ[i]->do_func = nullptr;
        // Branch 1 leads to the writes. It is chosen here, after the rewrites are set up, so a
        // correction that gives up earlier leaves the branch at 0 and the graph goes straight to
        // its end.
        cond->branch = 1;
    }
};

bool specified(const orv_sam_verify_parity_args_t *args, const unit_t *u)
{
    // A unit without a component, or a request without a device list, matches nothing.
    if (u->comp_obj == nullptr || args->comp_dev_ids == nullptr)
        return false;
    for (orv_uint16_t i = 0; i < args->comp_count; i++)
        if (args->comp_dev_ids[i] == u->comp_obj->dev_id)
            return true;
    return false;
}

void log_source(orv_sam_packed_args_t *packed, const unit_t *source)
{
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
            "orv_sam: Verify parity has chosen the target source device for correcting parity: ~M (virtual OID "
            "~I)\n",
            &source->comp_obj->dev_id, &packed->obj_id);
}

/* Mode 1: the named devices take the first other replica's bytes. */
void correct_specified(orv_sam_packed_args_t *packed, const orv_sam_verify_parity_args_t *args,
                       orv_sam_verify_parity_res_t *res, correction &c, unit_t **units, orv_uint16_t t)
{
    if (args->comp_count == 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sam: Attempting to correct specified components, but no components were specified (within DAG, "
                "object_id ~I).\n",
                &packed->obj_id);
        res->status = ORV_E_INVAL;
        return;
    }
    // The source is the lowest-indexed replica that was not named; its contents are not compared
    // with the others. With replicas 0, 1, 2 and devices of 0 and 2 named, replica 1 overwrites
    // both.
    const unit_t *source = nullptr;
    for (orv_uint16_t i = 0; i < t && source == nullptr; i++)
        if (!specified(args, units[i]))
            source = units[i];
    if (source == nullptr) {
        /* Every replica named: nothing to correct them from. */
        res->status = ORV_E_INVAL;
        return;
    }
    log_source(packed, source);
    for (orv_uint16_t d = 0; d < args->comp_count; d++)
        for (orv_uint16_t i = 0; i < t; i++)
            if (units[i]->comp_obj != nullptr && units[i]->comp_obj->dev_id == args->comp_dev_ids[d])
                c.rewrite(units[i], source);
    c.finish();
}

/* Modes 2 and 3: the replicas vote; the largest agreeing group is the
 * source, the others are rewritten. */
orv_status_t correct_by_majority(orv_sam_packed_args_t *packed, orv_uint8_t mode, orv_sam_verify_parity_res_t *res,
                                 correction &c, unit_t **units, orv_uint16_t t)
{
    // One zeroed block holds two arrays of t entries: votes first, then group. For t = 3 that is
    // 12 bytes, with group starting at the fourth entry.
    const size_t size = (size_t)t * 2 * sizeof(orv_uint16_t);
    auto *votes = static_cast<orv_uint16_t *>(orv_malloc_zero(size, RAID1_DAG_POOL));
    if (votes == nullptr)
        return ORV_E_NOMEM;
    orv_uint16_t *group = votes + t;
    for (orv_uint16_t i = 0; i < t; i++) {
        // Every replica votes for itself, so a count of 1 means that no other replica agrees with
        // it. Each starts as its own group.
        votes[i] = 1;
        group[i] = i;
    }
    // Each pair is compared once and a match gives both a vote. The group becomes the lowest index
    // with the same bytes. For contents A, B, B the votes are 1, 2, 2 and the groups 0, 1, 1, so
    // replica 1 is the source and replica 0 is rewritten.
    for (orv_uint16_t j = 0; j < t; j++)
        for (orv_uint16_t l = j + 1; l < t; l++)
            if (same_replica(units[j], units[l])) {
                votes[j]++;
                votes[l]++;
                if (j < group[l])
                    group[l] = j;
            }
    orv_uint16_t source = 0;
    // The strict comparison gives ties to the lowest index: A, A, B, B has two votes each, and
    // replica 0 wins.
    for (orv_uint16_t i = 1; i < t; i++)
        if (votes[i] > votes[source])
            source = i;
    // Mode 3 insists on at least two agreeing replicas. Two replicas that differ have one vote
    // each: mode 3 reports the error and writes nothing, while mode 2 takes replica 0 and
    // overwrites replica 1.
    if (votes[source] < 2 && mode == 3) {
        res->status = ORV_E_SAM_TOO_MANY_CORRUPTIONS;
    } else {
        log_source(packed, units[source]);
        const bool none_agree = votes[source] < 2;
        // The source is never among the rewritten units, so its buffers stay valid for all
        // targets, and at most t - 1 writes are needed, the number the builder prepared for these
        // modes.
        for (orv_uint16_t i = 0; i < t; i++)
            if (none_agree ? i != 0 : group[i] != group[source])
                c.rewrite(units[i], units[source]);
        c.finish();
    }
    orv_free(votes, size, RAID1_DAG_POOL);
    return ORV_OK;
}

} // namespace

orv_status_t orv_sam_raid_raid1_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                    orv_sam_raid_dag_builder_t *out)
{
    if (raid_op == nullptr || stripe == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    // Only the operation decides which builder is used; the stripe's state is dealt with inside
    // the builders. For another operation *out is left unset.
    switch (raid_op->packed_args->stor_op) {
    case ORV_SAM_OP_READ:
        *out = orv_sam_raid_raid1_create_nonredundant_read_dag;
        return ORV_OK;
    case ORV_SAM_OP_WRITE:
        *out = orv_sam_raid_raid1_create_nonredundant_write_dag;
        return ORV_OK;
    case ORV_SAM_OP_VERIFY_PARITY:
        *out = orv_sam_raid_raid1_create_verify_parity_dag;
        return ORV_OK;
    default:
        return ORV_E_INVAL;
    }
}

orv_status_t orv_sam_raid_raid1_create_mirrored_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                          orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    ORV_ASSERT(raid_op != ((void *)0));
    ORV_ASSERT(stripe != ((void *)0));
    ORV_ASSERT(out != ((void *)0));
    ORV_ASSERT(stripe->stripe_units != ((void *)0));
    unit_t *data = stripe->stripe_units, *parity = stripe->parity_units;
    if (data == nullptr || parity == nullptr)
        return ORV_E_INVAL;
    // Both writes share one set of buffers and the same offset and length, which is what makes the
    // second component a mirror of the first.
    parity->sg_entry = data->sg_entry;
    parity->comp_offset = data->comp_offset;
    parity->comp_length = data->comp_length;
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID1_MIRRORED_WRITE, &dag);
    if (st != ORV_OK)
        return st;
    node_t *block, *commit, *w0, *w1, *term;
    if ((st = make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, 1, 0)) != ORV_OK ||
        (st = make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, 2, 1)) != ORV_OK ||
        (st = make(raid_op, dag, &w0, ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, 1, 1, data)) != ORV_OK ||
        (st = make(raid_op, dag, &w1, ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, 1, 1, parity)) != ORV_OK ||
        (st = make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0, 2)) !=
            ORV_OK)
        return st;
    // Both writes hang on the commit node and can run side by side; the terminate node waits for
    // the two of them.
    orv_sam_raid_dag_link(block, 0, commit, 0);
    orv_sam_raid_dag_link(commit, 0, w0, 0);
    orv_sam_raid_dag_link(commit, 1, w1, 0);
    orv_sam_raid_dag_link(w0, 0, term, 0);
    orv_sam_raid_dag_link(w1, 0, term, 1);
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid1_create_nonredundant_write_dag(orv_sam_raid_op_t *raid_op,
                                                              orv_sam_raid_stripe_t *stripe, orv_uint32_t dag_number,
                                                              orv_sam_raid_dag_t **out)
{
    if (raid_op == nullptr || stripe == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    // k starts as the stripe's data unit count and may be lowered to 1 by command_nodes, so the
    // nodes sized by it are made after that call.
    orv_uint16_t k = stripe->num_data_units;
    orv_uint32_t normal = 0, seen = 0;
    for_each_unit(stripe, [&](unit_t *u) {
        // Counts normal components among the first total_stripe_unit_number units, parity units
        // included. With one data unit, two units in total and one component lost, the count is 1
        // and the write may go on.
        if (seen++ < stripe->total_stripe_unit_number && is_normal(u))
            normal++;
    });
    if (normal < k)
        orv_panic("orv_sam_raid_raid1_create_nonredundant_write_dag: Encountered incorrect number of Normal "
                  "Components\n");
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE, &dag);
    if (st != ORV_OK)
        return st;
    node_array writes;
    if ((st = writes.init(k)) != ORV_OK)
        return st;
    if ((st = command_nodes(raid_op, dag, stripe, ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write,
                            orv_sam_raid_obsd_write, writes.nodes, &k)) != ORV_OK)
        return st;
    node_t *block, *commit, *term;
    if ((st = make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, 1, 0)) != ORV_OK ||
        (st = make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, k, 1)) != ORV_OK ||
        (st = make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0, k)) !=
            ORV_OK)
        return st;
    // The commit comes before the writes here, so no write starts until it has been passed. The
    // read graph has it the other way round.
    orv_sam_raid_dag_link(block, 0, commit, 0);
    for (orv_uint16_t i = 0; i < k; i++) {
        orv_sam_raid_dag_link(commit, i, writes.nodes[i], 0);
        orv_sam_raid_dag_link(writes.nodes[i], 0, term, i);
    }
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid1_create_nonredundant_read_dag(orv_sam_raid_op_t *raid_op,
                                                             orv_sam_raid_stripe_t *stripe, orv_uint32_t dag_number,
                                                             orv_sam_raid_dag_t **out)
{
    if (raid_op == nullptr || stripe == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    orv_uint16_t k = stripe->num_data_units;
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_READ, &dag);
    if (st != ORV_OK)
        return st;
    node_array reads;
    if ((st = reads.init(k)) != ORV_OK)
        return st;
    // Set by command_nodes on its way to either outcome, and used below to decide whether the
    // commit node has any work.
    bool redirected;
    if ((st = command_nodes(raid_op, dag, stripe, ORV_SAM_RAID_READ_NODE, orv_sam_raid_obsd_read_with_holes,
                            orv_sam_raid_obsd_read, reads.nodes, &k, &redirected)) != ORV_OK)
        return st;
    node_t *block, *commit, *term;
    // The block node fans out to the reads and the commit node gathers them, so the result length
    // is credited only after the data has been read.
    if ((st = make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, k, 0)) != ORV_OK ||
        (st = make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, redirected ? credit_redirected_read : nullptr, 1,
                   k)) != ORV_OK ||
        (st = make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0, 1)) !=
            ORV_OK)
        return st;
    for (orv_uint16_t i = 0; i < k; i++) {
        orv_sam_raid_dag_link(block, i, reads.nodes[i], 0);
        orv_sam_raid_dag_link(reads.nodes[i], 0, commit, i);
    }
    orv_sam_raid_dag_link(commit, 0, term, 0);
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid1_create_verify_parity_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                         orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    if (raid_op == nullptr || stripe == nullptr || out == nullptr)
        return orv_sam_raid_null_arg(__FILE__, __LINE__);
    const orv_uint16_t t = stripe->total_stripe_unit_number;
    const auto *args = static_cast<const orv_sam_verify_parity_args_t *>(raid_op->packed_args->args);
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAID1_VERIFY_PARITY, &dag);
    if (st != ORV_OK)
        return st;
    /* The corrections the mode can ask for. */
    orv_uint16_t w = 0;
    // w is the number of write nodes to prepare, an upper bound known before any replica is read.
    // Mode 1 counts the units whose device is named; the other correcting modes need at most t -
    // 1, since one replica is the source. Mode 0 only checks.
    if (args->mode == 1) {
        for_each_unit(stripe, [&](unit_t *u) {
            for (orv_uint16_t i = 0; args->comp_dev_ids != nullptr && i < args->comp_count; i++)
                if (u->comp_obj != nullptr && args->comp_dev_ids[i] == u->comp_obj->dev_id)
                    w++;
        });
    } else if (args->mode != 0 && t > 0) {
        w = (orv_uint16_t)(t - 1);
    }
    node_t *block, *verify, *commit, *term;
    if ((st = make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, t, 0)) != ORV_OK ||
        (st = make(raid_op, dag, &verify, ORV_SAM_RAID_VERIFY_PARITY_NODE, orv_sam_raid_raid1_verify_parity, 1, t)) !=
            ORV_OK ||
        (st = make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, 1, 1)) != ORV_OK)
        return st;
    dag->head_node = block;
    orv_uint16_t i = 0;
    for (unit_t *u = stripe->stripe_units; u != nullptr && i < t; u = u->next, i++) {
        // Each replica needs buffers of its own, or the reads would overwrite one another and the
        // comparison would mean nothing. They go on the operation's shutdown list because the
        // verify and write nodes use them after this function has returned.
        if ((st = orv_sam_raid_get_sg_with_aligned_buffer(raid_op, raid_op->op_shutdown_list, u->comp_length, 4,
                                                          nullptr, &u->sg_entry)) != ORV_OK)
            return st;
        node_t *read;
        if ((st = make(raid_op, dag, &read, ORV_SAM_RAID_READ_NODE, orv_sam_raid_obsd_read, 1, 1, u)) != ORV_OK)
            return st;
        orv_sam_raid_dag_link(block, i, read, 0);
        // Slot i of the verify node belongs to the i-th replica. The node was sized for t reads,
        // so the unit list must hold t units for all slots to be filled.
        orv_sam_raid_dag_link(read, 0, verify, i);
    }
    orv_sam_raid_dag_link(verify, 0, commit, 0);
    // Check-only shape: the first commit leads straight to the end. Mode 1 also gets it when none
    // of the named devices is in the stripe.
    if (args->mode == 0 || w == 0) {
        if ((st = make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0, 1)) !=
            ORV_OK)
            return st;
        orv_sam_raid_dag_link(commit, 0, term, 0);
        *out = dag;
        return ORV_OK;
    }
    node_t *cond, *commit2;
    // The terminate node takes w + 1 predecessors: slot 0 from the conditional node's direct exit,
    // the rest from the writes. With three replicas in mode 2, w is 2 and the writes use slots 1
    // and 2.
    if ((st = make(raid_op, dag, &cond, ORV_SAM_RAID_CONDITIONAL_NODE, nullptr, 2, 1)) != ORV_OK ||
        (st = make(raid_op, dag, &commit2, ORV_SAM_RAID_COMMIT_NODE, nullptr, w, 1)) != ORV_OK ||
        (st = make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                   (orv_uint16_t)(w + 1))) != ORV_OK)
        return st;
    orv_sam_raid_dag_link(commit, 0, cond, 0);
    orv_sam_raid_dag_link(cond, 0, term, 0);
    orv_sam_raid_dag_link(cond, 1, commit2, 0);
    for (orv_uint16_t j = 0; j < w; j++) {
        node_t *write;
        // Made without a unit, because the replicas to be rewritten are known only after the
        // comparison; correction::rewrite fills it in while the graph runs.
        if ((st = make(raid_op, dag, &write, ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, 1, 1)) != ORV_OK)
            return st;
        orv_sam_raid_dag_link(commit2, j, write, 0);
        orv_sam_raid_dag_link(write, 0, term, (orv_uint16_t)(j + 1));
    }
    *out = dag;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raid1_verify_parity(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                              orv_sam_raid_op_t *)
{
    orv_sam_raid_stripe_t *stripe = node->dag->stripe;
    const orv_uint16_t t = stripe->total_stripe_unit_number;
    auto *args = static_cast<const orv_sam_verify_parity_args_t *>(packed->args);
    auto *res = static_cast<orv_sam_verify_parity_res_t *>(packed->res);
    /* As many places as the stripe has replicas. */
    const size_t size = (size_t)t * sizeof(unit_t *);
    // A stripe without units still asks for one byte, so that a null result can only mean lack of
    // memory. The free at the end repeats the same size rule.
    auto **units = static_cast<unit_t **>(orv_malloc_zero(size != 0 ? size : 1, RAID1_DAG_POOL));
    if (units == nullptr)
        return ORV_E_NOMEM;
    orv_uint16_t n = 0;
    for (unit_t *u = stripe->stripe_units; u != nullptr && n < t; u = u->next)
        units[n++] = u;
    // The list has to hold exactly t units: fewer fail the first assertion, more fail the second.
    ORV_ASSERT(n == t);
    ORV_ASSERT(t == 0 || (units[t - 1] != nullptr && units[t - 1]->next == nullptr));
    bool differ = false;
    // Comparing with replica 0 is enough to tell whether all agree, since equality carries over,
    // and the loop stops at the first mismatch.
    for (orv_uint16_t i = 1; i < t && !differ; i++)
        differ = !same_replica(units[0], units[i]);
    // The flag is only ever cleared here. A caller that wants to read it as success must have set
    // it beforehand.
    if (differ)
        res->parity_ok = 0;
    orv_sam_trace_64(ORV_SAM_TRACE_SET_RAID_MACHINES, ORV_SAM_TRACE_MSG_SAM__RAID1_VERIFY_FUNC, packed->seqnum, t,
                     differ ? 0 : 1, args->mode);
    /* The dump shows the replicas as read, before any correction points
     * a unit at another's bytes. */
    if (packed->stor_op == ORV_SAM_OP_VERIFY_PARITY && res->parity_info != nullptr &&
        (differ || (packed->flags & ORV_SAM_RAID_F_DUMP_REPLICAS) != 0))
        dump_replicas(res->parity_info, units, t);
    orv_status_t st = ORV_OK;
    correction c(node);
    if (differ && args->mode != 0 && c.cond != nullptr) {
        // Set to the direct exit first; only correction::finish switches it to the writes.
        c.cond->branch = 0;
        // Refusals to correct are reported in res->status while the node itself succeeds. Only a
        // failed allocation in the majority vote becomes the node's own error.
        if (args->mode == 1)
            correct_specified(packed, args, res, c, units, t);
        else
            st = correct_by_majority(packed, args->mode, res, c, units, t);
    }
    orv_free(units, size != 0 ? size : 1, RAID1_DAG_POOL);
    return st;
}
