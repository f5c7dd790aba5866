/* The grouped RAID-N graphs (see orv_sam_raid_raidn_dag.h). */
#include "storage/sam/raid/orv_sam_raid_raidn_dag.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_funcs.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Builds the node graphs that carry out one grouped RAID-N stripe operation. They share a
// skeleton: a block node, reads fanned out from it, a step that joins them, then commit and
// terminate nodes, with write nodes between these two where units change. The creators gather the
// units concerned in a temporary array, and two shared functions make the nodes and links, except
// for the verify graph, which is wired in its own creator. *out is set only once a graph is
// complete, so a failed call hands none back.
typedef orv_sam_raid_dag_node_t node_t;
typedef orv_sam_raid_stripe_unit_t unit_t;
typedef orv_sam_raid_stripe_t stripe_t;
typedef orv_sam_raid_dag_t dag_t;

/* The stripe's units in graph order: data units, then the coding chain. */
template <class F> void raidn_dag_each_unit(stripe_t *s, F f)
{
    // Data units come before coding units, and callers that cap the walk depend on that order. A
    // false from f ends the whole walk, not just the current list.
    for (unit_t *list : {s->stripe_units, s->parity_units})
        for (unit_t *u = list; u != nullptr; u = u->next)
            if (!f(u))
                return;
}

bool erased(const unit_t *u) { return (u->flags & ORV_SAM_RAID_UNIT_REBUILT) != 0; }

orv_status_t raidn_dag_make(orv_sam_raid_op_t *raid_op, dag_t *dag, node_t **out, orv_uint32_t type,
                            orv_sam_raid_node_func_t func, orv_uint16_t succ, orv_uint16_t pred, unit_t *unit = nullptr)
{
    // succ and pred are the numbers of links the node is to have. They are fixed here, before any
    // link is drawn, so they have to agree with the links and attached nodes that follow.
    return orv_sam_raid_dag_init_node(raid_op, out, type, func, succ, pred, unit, dag);
}

constexpr auto raidn_dag_attach = orv_sam_raid_dag_attach_node;

/* The reads of a read graph: up to `want` units from the first with data
 * (erased units skipped when asked), each on a usable component. */
orv_uint16_t pick_reads(stripe_t *s, orv_uint16_t want, bool skip_erased, const char *what, unit_t **picked)
{
    // Only leading units without data are passed over; an empty unit after the first one with data
    // still takes a position.
    unit_t *u = s->stripe_units;
    while (u != nullptr && u->comp_length == 0)
        u = u->next;
    bool in_coding = false;
    orv_uint16_t n = 0, pos = 0;
    // pos counts units looked at, n those picked. With want = 4 and one erased unit among them, a
    // skipping call returns 3.
    for (; pos < want; pos++) {
        // The move to the coding units happens once, so a null after it means both lists are used
        // up. The result is then just shorter than `want`; the caller gets a log line, not an
        // error.
        if (u == nullptr && !in_coding) {
            u = s->parity_units;
            in_coding = true;
        }
        if (u == nullptr) {
            orv_log(ORV_LOG_ERR, 2,
                    "orv_sam: found NULL stripe unit at %s ~hu before reaching ~hu minimum units for read\n", what,
                    (unsigned short)pos, (unsigned short)want);
            break;
        }
        // A unit on an unavailable component is tolerated only when it is marked as rebuilt. Any
        // other would mean a read from a component that cannot serve it.
        if (u->comp_obj != nullptr && u->comp_obj->avail_state == ORV_AGG_COMP_STATE_UNAVAILABLE && !erased(u))
            orv_panic("Unexpected component state");
        if (!(skip_erased && erased(u)))
            picked[n++] = u;
        u = u->next;
    }
    return n;
}

/* BLOCK (n) -> READ of each picked unit -> work (n) -> COMMIT (1) ->
 * TERMINATE: the shape of both read graphs. */
orv_status_t read_graph(orv_sam_raid_op_t *raid_op, stripe_t *s, orv_uint32_t dag_number, orv_uint32_t type,
                        unit_t **picked, orv_uint16_t n, orv_uint32_t work_type, orv_sam_raid_node_func_t work,
                        dag_t **out)
{
    dag_t *dag;
    orv_status_t st = orv_sam_raid_new_dag(raid_op, s, dag_number, type, &dag);
    if (st != ORV_OK)
        return st;
    // Without reads the block node still has one successor, the work node it is linked to
    // directly, so the fan is 1 rather than 0.
    const orv_uint16_t fan = n != 0 ? n : 1;
    node_t *block, *mid, *commit, *term;
    if ((st = raidn_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, fan, 0)) !=
            ORV_OK ||
        (st = raidn_dag_make(raid_op, dag, &mid, work_type, work, 1, fan)) != ORV_OK)
        return st;
    if (n == 0)
        orv_sam_raid_dag_link(block, 0, mid, 0);
    // Node i takes slot i on both sides, between the block node and the joining node. Both read
    // graphs use the read function that copes with holes, unlike the write and verify graphs.
    for (orv_uint16_t i = 0; i < n; i++)
        if ((st = raidn_dag_attach(raid_op, dag, picked[i], i, block, mid, orv_sam_raid_obsd_read_with_holes,
                                   ORV_SAM_RAID_READ_NODE)) != ORV_OK)
            return st;
    // A standard read has nothing to compute, so the commit node itself joins the reads: 4 reads
    // make 7 nodes. A degraded read puts its decode node in front of the commit, which makes 8.
    if (work_type == ORV_SAM_RAID_COMMIT_NODE) {
        commit = mid;
    } else {
        if ((st = raidn_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, 1, 1)) != ORV_OK)
            return st;
        orv_sam_raid_dag_link(mid, 0, commit, 0);
    }
    if ((st = raidn_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             1)) != ORV_OK)
        return st;
    orv_sam_raid_dag_link(commit, 0, term, 0);
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

/* A work array of n unit pointers: on the stack for narrow stripes. */
struct unit_array {
    // The array is needed only while a graph is built, since the nodes are given the units and not
    // the array. Do not copy this struct: the copy's p would still point at the first one's
    // storage, and a heap array would be freed twice.
    unit_t *stack[32];
    unit_t **p = stack;
    orv_uint32_t bytes = 0;
    orv_status_t init(orv_uint32_t n)
    {
        if (n <= 32)
            return ORV_OK;
        // Kept because orv_free is given the size again: 40 units take 320 bytes with 8-byte
        // pointers.
        bytes = n * (orv_uint32_t)sizeof(unit_t *);
        p = static_cast<unit_t **>(orv_malloc_zero(bytes, ORV_MEM_POOL_ID__ORV_FS_CLIENT));
        return p != nullptr ? ORV_OK : ORV_E_NOMEM;
    }
    /* Room for max and the stripe's first max units in graph order. */
    orv_status_t take_all(stripe_t *s, orv_uint16_t max, orv_uint16_t *n)
    {
        orv_status_t st = init(max);
        if (st != ORV_OK)
            return st;
        *n = 0;
        // Stops at max even if the stripe has more units, which keeps the writes inside the array.
        // With fewer units *n is below max, so callers go by *n.
        raidn_dag_each_unit(s, [&](unit_t *u) {
            if (*n == max)
                return false;
            p[(*n)++] = u;
            return true;
        });
        return ORV_OK;
    }
    ~unit_array()
    {
        // p is null after a failed allocation and equals `stack` for narrow stripes; neither is
        // freed.
        if (p != stack && p != nullptr)
            orv_free(p, bytes, ORV_MEM_POOL_ID__ORV_FS_CLIENT);
    }
};

/* BLOCK (r) -> READ each of reads -> work -> COMMIT (w) -> a write node
 * for each of writes -> TERMINATE (w); a graph without reads runs the
 * work straight after its block node. */
orv_status_t rmw_graph(orv_sam_raid_op_t *raid_op, stripe_t *s, dag_t *dag, unit_t **reads, orv_uint16_t r,
                       orv_uint32_t work_type, orv_sam_raid_node_func_t work, unit_t **writes, orv_uint16_t w,
                       orv_uint32_t write_type, orv_sam_raid_node_func_t write, dag_t **out)
{
    (void)s;
    // As in read_graph, an empty read list still needs a fan of 1 for the direct link from block
    // to work node.
    const orv_uint16_t fan = r != 0 ? r : 1;
    node_t *block, *mid, *commit, *term;
    orv_status_t st;
    if ((st = raidn_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, fan, 0)) !=
            ORV_OK ||
        (st = raidn_dag_make(raid_op, dag, &mid, work_type, work, 1, fan)) != ORV_OK ||
        (st = raidn_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, w, 1)) != ORV_OK ||
        (st = raidn_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             w)) != ORV_OK)
        return st;
    if (r == 0)
        orv_sam_raid_dag_link(block, 0, mid, 0);
    for (orv_uint16_t i = 0; i < r; i++)
        if ((st = raidn_dag_attach(raid_op, dag, reads[i], i, block, mid, orv_sam_raid_obsd_read,
                                   ORV_SAM_RAID_READ_NODE)) != ORV_OK)
            return st;
    // The writes hang behind the commit node, so none is reachable before the reads and the work.
    // Only the read side has a direct link for an empty list; the commit node reaches the
    // terminate node through the write nodes alone.
    orv_sam_raid_dag_link(mid, 0, commit, 0);
    for (orv_uint16_t i = 0; i < w; i++)
        if ((st = raidn_dag_attach(raid_op, dag, writes[i], i, commit, term, write, write_type)) != ORV_OK)
            return st;
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

orv_uint16_t count_units(stripe_t *s)
{
    // Counts empty units too, which makes it an upper bound for arrays that hold a selection of
    // the stripe's units.
    orv_uint16_t n = 0;
    raidn_dag_each_unit(s, [&](unit_t *) {
        n++;
        return true;
    });
    return n;
}

/* A standard read (the data units asked) or a degraded one (the units
 * kept, then the decode of the lost ones). */
orv_status_t create_read(orv_sam_raid_op_t *raid_op, stripe_t *stripe, orv_uint32_t dag_number, bool degraded,
                         dag_t **out)
{
    unit_array picked;
    orv_status_t st = picked.init(stripe->num_data_units);
    if (st != ORV_OK)
        return st;
    // num_data_units serves as the number of positions to look at. For a degraded read the erased
    // units fall out of it, and the decode node works from what the remaining reads bring in.
    const orv_uint16_t n =
        pick_reads(stripe, stripe->num_data_units, degraded, degraded ? "position" : "index", picked.p);
    if (!degraded)
        return read_graph(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAIDN_STANDARD_READ, picked.p, n,
                          ORV_SAM_RAID_COMMIT_NODE, nullptr, out);
    return read_graph(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAIDN_DEGRADED_READ, picked.p, n,
                      ORV_SAM_RAID_READ_RS_NODE, orv_sam_raid_raidn_degraded_read_reed_sol_decode, out);
}

} // namespace

orv_status_t orv_sam_raid_raidn_create_standard_read_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                         orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    return create_read(raid_op, stripe, dag_number, false, out);
}

orv_status_t orv_sam_raid_raidn_create_degraded_read_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                         orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    return create_read(raid_op, stripe, dag_number, true, out);
}

orv_status_t orv_sam_raid_raidn_create_small_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                       orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    unit_array units;
    orv_uint16_t r = 0;
    // The walk starts with the data units, so coding units are included only as far as
    // num_data_units exceeds the data list.
    orv_status_t st = units.take_all(stripe, stripe->num_data_units, &r);
    if (st != ORV_OK)
        return st;
    dag_t *dag;
    if ((st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAIDN_SMALL_WRITE, &dag)) != ORV_OK)
        return st;
    // The same array serves as read and write list: each unit is read first, and written after the
    // encode and commit.
    return rmw_graph(raid_op, stripe, dag, units.p, r, ORV_SAM_RAID_SMALL_WRITE_RS_NODE,
                     orv_sam_raid_raidn_small_write_reed_sol_encode, units.p, r, ORV_SAM_RAID_WRITE_NODE,
                     orv_sam_raid_obsd_write, out);
}

orv_status_t orv_sam_raid_raidn_create_large_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                       orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    const orv_uint16_t total = count_units(stripe);
    unit_array reads, writes;
    orv_status_t st;
    if ((st = reads.init(total)) != ORV_OK || (st = writes.init(total)) != ORV_OK)
        return st;
    // Reads and writes are chosen by different fields: a data unit with a length_two is read, a
    // unit of either list with a comp_length is written, and one with both gets both nodes. For 4
    // data units, one of them with only a length_two and the others with only a comp_length, and 2
    // coding units with a comp_length, that is 1 read and 5 writes.
    orv_uint16_t num_read_nodes = 0, num_write_nodes = 0;
    for (unit_t *u = stripe->stripe_units; u != nullptr; u = u->next)
        num_read_nodes += u->length_two != 0;
    raidn_dag_each_unit(stripe, [&](unit_t *u) {
        num_write_nodes += u->comp_length != 0;
        return true;
    });
    orv_uint16_t index = 0;
    for (unit_t *u = stripe->stripe_units; u != nullptr; u = u->next)
        if (u->length_two != 0)
            reads.p[index++] = u;
    // The filling pass repeats the condition of the counting pass, and the two must be changed
    // together: the counts size the fan-out of the graph.
    ORV_ASSERT(index == num_read_nodes);
    index = 0;
    raidn_dag_each_unit(stripe, [&](unit_t *u) {
        if (u->comp_length != 0)
            writes.p[index++] = u;
        return true;
    });
    ORV_ASSERT(index == num_write_nodes);
    dag_t *dag;
    if ((st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE, &dag)) != ORV_OK)
        return st;
    return rmw_graph(raid_op, stripe, dag, reads.p, num_read_nodes, ORV_SAM_RAID_LARGE_WRITE_RS_NODE,
                     orv_sam_raid_raidn_large_write_reed_sol_encode, writes.p, num_write_nodes,
                     ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, out);
}

orv_status_t orv_sam_raid_raidn_create_full_write_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                      orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    // Which of the two forms is built was settled earlier in the stripe's dag_type, which is also
    // the type the graph is created with.
    const bool delayed = stripe->dag_type == ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE;
    ORV_ASSERT(delayed || stripe->dag_type == ORV_SAM_RAID_DAG_RAIDN_IMMEDIATE_FULL_WRITE);
    unit_array units;
    orv_uint16_t t = 0;
    orv_status_t st = units.take_all(stripe, stripe->total_stripe_unit_number, &t);
    if (st != ORV_OK)
        return st;
    dag_t *dag;
    if ((st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, stripe->dag_type, &dag)) != ORV_OK)
        return st;
    // This changes the graph list of the whole operation, not just this graph, so
    // raid_op->dag_list has to exist by now.
    if (delayed) {
        /* The writes go out gathered per component after the list; the
         * stripe stays locked until then. */
        raid_op->dag_list->do_FWO = 1;
        dag->defer_lock_release = 1;
    }
    // A full write has no reads: the block node leads straight to the encode node. The delayed
    // form keeps the same shape and differs only in the type and function of its write nodes.
    return rmw_graph(raid_op, stripe, dag, nullptr, 0, ORV_SAM_RAID_FULL_WRITE_RS_NODE,
                     orv_sam_raid_raidn_full_write_reed_sol_encode, units.p, t,
                     delayed ? ORV_SAM_RAID_FWO_NODE : ORV_SAM_RAID_WRITE_NODE,
                     delayed ? orv_sam_raid_dag_delay_obsd_for_full_write_optimization_op : orv_sam_raid_obsd_write,
                     out);
}

orv_status_t orv_sam_raid_raidn_create_verify_parity_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                         orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    const bool correcting = stripe->dag_type == ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY;
    ORV_ASSERT(correcting || stripe->dag_type == ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION);
    unit_array units;
    orv_uint16_t n = 0;
    // total_stripe_unit_number caps the list, so the compare node is fed data and coding units
    // alike.
    orv_status_t st = units.take_all(stripe, stripe->total_stripe_unit_number, &n);
    if (st != ORV_OK)
        return st;
    dag_t *dag;
    if ((st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, stripe->dag_type, &dag)) != ORV_OK)
        return st;
    const orv_uint16_t fan = n != 0 ? n : 1;
    node_t *block, *cmp, *commit, *term;
    if ((st = raidn_dag_make(raid_op, dag, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, fan, 0)) !=
            ORV_OK ||
        (st = raidn_dag_make(raid_op, dag, &cmp, ORV_SAM_RAID_VERIFY_PARITY_RS_COMPARE_NODE,
                             orv_sam_raid_raidn_verify_parity_reed_sol_compare, 1, fan)) != ORV_OK ||
        (st = raidn_dag_make(raid_op, dag, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, 1, 1)) != ORV_OK ||
        (st = raidn_dag_make(raid_op, dag, &term, ORV_SAM_RAID_TERMINATE_NODE, orv_sam_raid_dag_terminate_do_func, 0,
                             1)) != ORV_OK)
        return st;
    if (n == 0)
        orv_sam_raid_dag_link(block, 0, cmp, 0);
    for (orv_uint16_t i = 0; i < n; i++)
        if ((st = raidn_dag_attach(raid_op, dag, units.p[i], i, block, cmp, orv_sam_raid_obsd_read,
                                   ORV_SAM_RAID_READ_NODE)) != ORV_OK)
            return st;
    orv_sam_raid_dag_link(cmp, 0, commit, 0);
    // Without correction the commit node ends the graph. With it, a conditional node comes between
    // commit and terminate.
    if (!correcting) {
        orv_sam_raid_dag_link(commit, 0, term, 0);
    } else {
        /* Successor 1 is the correcting branch the compare node adds. */
        node_t *cond;
        // Made with two successors although only slot 0 is linked here. Until slot 1 is filled the
        // node has a single way on, to the terminate node.
        if ((st = raidn_dag_make(raid_op, dag, &cond, ORV_SAM_RAID_CONDITIONAL_NODE, nullptr, 2, 1)) != ORV_OK)
            return st;
        orv_sam_raid_dag_link(commit, 0, cond, 0);
        orv_sam_raid_dag_link(cond, 0, term, 0);
    }
    dag->head_node = block;
    *out = dag;
    return ORV_OK;
}

orv_status_t orv_sam_raid_raidn_create_set_length_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                      orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    const orv_uint16_t r = stripe->num_data_units;
    // What is not a data unit counts as a coding unit: 6 units in total with 4 data units leave 2
    // to write. The total must not be below num_data_units, or the 16-bit result wraps.
    const orv_uint16_t w = (orv_uint16_t)(stripe->total_stripe_unit_number - r);
    unit_array reads, writes;
    orv_status_t st;
    if ((st = reads.init(r)) != ORV_OK || (st = writes.init(w)) != ORV_OK)
        return st;
    orv_uint16_t nr = 0, nw = 0;
    // Each loop ends at its list's end or at its array's size, whichever comes first. The graph is
    // therefore built from the counts reached, nr and nw, and not from r and w.
    for (unit_t *u = stripe->stripe_units; u != nullptr && nr < r; u = u->next)
        reads.p[nr++] = u;
    for (unit_t *u = stripe->parity_units; u != nullptr && nw < w; u = u->next)
        writes.p[nw++] = u;
    dag_t *dag;
    if ((st = orv_sam_raid_new_dag(raid_op, stripe, dag_number, ORV_SAM_RAID_DAG_RAIDN_SET_LENGTH, &dag)) != ORV_OK)
        return st;
    // The data units are only read, to feed the encode step; the write nodes go to the coding
    // units alone.
    return rmw_graph(raid_op, stripe, dag, reads.p, nr, ORV_SAM_RAID_SET_LENGTH_RS_NODE,
                     orv_sam_raid_raidn_set_length_reed_sol_encode, writes.p, nw, ORV_SAM_RAID_WRITE_NODE,
                     orv_sam_raid_obsd_write, out);
}
