/* Graph, node and graph-list records and the graph list of a pass (see
 * orv_sam_raid_dag_create.h). */
#include "storage/sam/raid/orv_sam_raid_dag_create.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"
#include "obsd/client/orv_obsd_client.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_funcs.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_pool.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

// Takes the records of a pass's graphs from four freelists and strings one graph per stripe into
// the pass's graph list. Each record is taken against the operation's shutdown list, which gives
// it back, so a function that fails half way just returns its status. orv_sam_raid_dag_list_create
// drives the rest: it makes the list, lets the layout pick a builder for each stripe, and ends
// with an attribute graph if one is still due. orv_sam_raid_dag_init must have made the freelists
// before a record is taken.
orv_freelist_params_t orv_sam_raid__dag__fl_param = {256, 128, 2};
// Sizes both node freelists, the plain one as well as the extended one.
orv_freelist_params_t orv_sam_raid__dag_node_ext__fl_param = {512, 256, 2};
// The four pointers are read again when a record goes back, so they must stay set until the last
// pass has released its records.
orv_freelist_t *orv_sam_raid_dag_list_freelist = nullptr;
orv_freelist_t *orv_sam_raid_dag_freelist = nullptr;
orv_freelist_t *orv_sam_raid_dag_node_freelist = nullptr;
orv_freelist_t *orv_sam_raid_dag_node_ext_freelist = nullptr;

namespace {

constexpr orv_mem_pool_id_t DAG_CREATE_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;

template <typename T> using item = orv_sam_raid_item<T>;
typedef item<orv_sam_raid_dag_list_t> list_item;
typedef item<orv_sam_raid_dag_t> dag_item;
typedef item<orv_sam_raid_dag_node_t> node_item;
typedef item<orv_sam_raid_dag_node_ext_t> ext_item;
/* A graph's entry on the pass's list that runs its own list. */
struct dag_sl_holder {
    orv_shutdown_list_ent_t ent;
};

// The init and clean pairs below build the part of a record that outlives a single use: the two
// locks and the command buffer. The getters must therefore clear around these parts and not
// through them.
orv_status_t list_init(void *it, void *) { return orv_spinlock_init(&static_cast<list_item *>(it)->rec.lock); }
void list_clean(void *it, void *) { orv_spinlock_destroy(&static_cast<list_item *>(it)->rec.lock); }
orv_status_t dag_init(void *it, void *) { return orv_mutex_init(&static_cast<dag_item *>(it)->rec.lock); }
void dag_clean(void *it, void *) { orv_mutex_destroy(&static_cast<dag_item *>(it)->rec.lock); }
orv_status_t ext_init(void *it, void *) { return orv_obsd_wire_data_init(&static_cast<ext_item *>(it)->rec.wire_data); }
void ext_clean(void *it, void *) { orv_obsd_wire_data_destroy(&static_cast<ext_item *>(it)->rec.wire_data); }

// Passes the parameters on in the order orv_sam_raid_make_freelist wants them: flags, item size,
// maximum, then initial count. The maximum and the initial count are both plain numbers, so
// swapping them may go unnoticed.
orv_status_t make_freelist(orv_shutdown_list_t *sl, const orv_freelist_params_t &p, size_t size, const char *name,
                           orv_freelist_init_proc_t init, orv_freelist_clean_proc_t clean, orv_freelist_t **flp)
{
    return orv_sam_raid_make_freelist(sl, p.flags, size, p.max_items, p.initial_items, name, init, clean, flp);
}

// `ret` is the proc that puts the item back, handed over together with the shutdown list `sl`;
// callers here treat a null result as out of memory.
template <typename T> item<T> *take(orv_freelist_t *fl, void (*ret)(void *), orv_shutdown_list_t *sl)
{
    return orv_sam_raid_take<T>(fl, ret, sl);
}

/* Zeroes [from, to) of a record: the parts around a lock made once. */
template <typename T> void zero_range(T *rec, size_t from, size_t to)
{
    memset(reinterpret_cast<char *>(rec) + from, 0, to - from);
}

/* Link arrays above the inline count, freed with the pass. */
orv_status_t get_links(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_node_t *node, orv_uint32_t count,
                       orv_sam_raid_dag_node_t ***out)
{
    // The count is successors plus predecessors: 40 links still fit in the node, 41 need an array
    // of their own.
    if (count <= ORV_SAM_RAID_NODE_INLINE_LINKS) {
        *out = node->links;
        return ORV_OK;
    }
    const size_t size = count * sizeof(orv_sam_raid_dag_node_t *);
    auto **links = static_cast<orv_sam_raid_dag_node_t **>(orv_malloc_zero(size, DAG_CREATE_POOL));
    if (links == nullptr)
        return ORV_E_NOMEM;
    // The array belongs to the pass and not to the node. A node resized later leaves its old array
    // on the shutdown list until the pass ends.
    orv_status_t st = orv_shutdown_mem(raid_op->op_shutdown_list, nullptr, links, size);
    if (st != ORV_OK)
        return st; /* freed by the failed registration */
    *out = links;
    return ORV_OK;
}

/* A unit without data for component i of the attribute stripe. */
orv_status_t attr_unit(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *s, orv_uint16_t i,
                       orv_sam_raid_stripe_unit_t ***tail, orv_sam_raid_stripe_unit_t **out)
{
    // `tail` is the address of the caller's end-of-list pointer. It moves on to the new unit's
    // `next`, so repeated calls append in order without walking the list.
    orv_sam_raid_stripe_unit_t *u;
    orv_status_t st = orv_sam_raid_get_stripe_unit(&u, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    u->map_index = i;
    // Reads the map without a null check: callers pass only an index below their `ncomp`, which is
    // 0 when there is no map.
    u->comp_obj = &raid_op->packed_args->map_ccaps->full_map.components.data[i];
    **tail = u;
    *tail = &u->next;
    // Kept in step with the list here, because attribute_dag copies it to num_data_units at the
    // end.
    s->total_stripe_unit_number++;
    if (out != nullptr)
        *out = u;
    return ORV_OK;
}

/* The attribute graph of the request's last segment: the changes no
 * write node carried, pending lengths, and a fetch no read node made. */
orv_status_t attribute_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_list_t *list, orv_sam_raid_dag_t *last)
{
    // Decides first and allocates afterwards: the three flags `lengths`, `changes` and `fetch` are
    // worked out from the holder, and a request that needs none of them leaves the list untouched.
    // Otherwise one extra stripe is made with a unit per component concerned, and its graph goes
    // to the end of the list.
    orv_sam_packed_args_t *packed = raid_op->packed_args;
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    // Earlier segments stop here. Until all_issued is set, a later write or read node may still
    // carry the work.
    if (h == nullptr || h->all_issued == 0)
        return ORV_OK;
    // Bounds the component indexes used below. Without a map it is 0, so no unit can be made.
    const orv_uint16_t ncomp = packed->map_ccaps != nullptr ? (orv_uint16_t)packed->map_ccaps->full_map.components.size : 0;
    bool lengths = false, changes = false;
    // Lengths count only when the request asks for attributes to be set on all components, and
    // then only for components whose flag is exactly 1.
    if ((packed->flags & ORV_SAM_RAID_F_SETATTR_ALL) != 0 && h->components != nullptr)
        for (orv_uint16_t i = 0; i < h->num_components && i < ncomp; i++)
            lengths = lengths || h->components[i].sam_ic_flags == 1;
    for (orv_uint16_t j = 0; j < h->num_asc; j++)
        changes = changes || (h->asc_state[j] & 0x3) == 0x1;
    // The fetch is due when bit 0x4 is set and ORV_SAM_RAID_ASC_READ_ON_ASC is clear; either one
    // alone is not enough.
    const bool fetch = (h->asc_flags & 0x4) != 0 && (h->asc_flags & ORV_SAM_RAID_ASC_READ_ON_ASC) == 0;
    if (!lengths && !changes && !fetch)
        return ORV_OK;
    orv_sam_raid_stripe_t *s;
    orv_status_t st = orv_sam_raid_get_stripe(&s, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    // Joins the operation's stripe list at its end. The caller has finished its loop over the
    // stripes by now, so no layout builder is asked to handle this one.
    if (raid_op->stripe_list != nullptr) {
        orv_sam_raid_stripe_t **t = &raid_op->stripe_list->head;
        while (*t != nullptr)
            t = &(*t)->next;
        *t = s;
    }
    orv_sam_raid_stripe_unit_t **tail = &s->stripe_units;
    for (orv_uint16_t j = 0; j < h->num_asc; j++) {
        if (orv_sam_trace_on(ORV_SAM_TRACE_SET_ASC))
            orv_sam_trace_insert__type_data_64_impl(ORV_SAM_TRACE_MSG_SAM__ASC_ATTACH, packed->seqnum, j,
                                                    h->asc_index[j], h->asc_state[j], 0);
        // The range check keeps an index that the map does not cover from reaching attr_unit.
        if (h->asc_state[j] != 1 || h->asc_index[j] >= ncomp)
            continue;
        orv_sam_raid_stripe_unit_t *u;
        if ((st = attr_unit(raid_op, s, h->asc_index[j], &tail, &u)) != ORV_OK)
            return st;
        // Ties the unit to entry j of the holder's change arrays. Position 0 is a real entry,
        // hence the separate valid mark.
        u->asc_pos = j;
        u->asc_pos_valid = 1;
    }
    if (lengths)
        for (orv_uint16_t i = 0; i < h->num_components && i < ncomp; i++) {
            if (orv_sam_trace_on(ORV_SAM_TRACE_SET_ASC))
                orv_sam_trace_insert__type_data_64_impl(ORV_SAM_TRACE_MSG_SAM__ASC_COMP_SETATTR, packed->seqnum, i,
                                                        h->components[i].sam_ic_flags, 0, 0);
            if (h->components[i].sam_ic_flags != 1)
                continue;
            // A component that already has a unit for a change gets no second one for its length.
            // With a change for component 2 and lengths flagged on 0 and 2, the change loop adds a
            // unit for 2, and this loop adds one for 0 and skips 2.
            bool have = false;
            for (orv_sam_raid_stripe_unit_t *u = s->stripe_units; u != nullptr; u = u->next)
                have = have || u->map_index == i;
            if (!have && (st = attr_unit(raid_op, s, i, &tail, nullptr)) != ORV_OK)
                return st;
        }
    // The fetch gets a unit of its own only when the loops above made none, and it then goes to
    // the component that getattr_index names.
    if (fetch && s->stripe_units == nullptr && h->getattr_index < ncomp &&
        (st = attr_unit(raid_op, s, h->getattr_index, &tail, nullptr)) != ORV_OK)
        return st;
    s->num_data_units = s->total_stripe_unit_number;
    orv_sam_raid_dag_t *dag;
    // The current count serves as the new graph's number: after three stripes numbered 0 to 2,
    // this graph is number 3. The count goes up only once the graph is linked, so a failure leaves
    // it matching the list.
    if ((st = orv_sam_raid_create_setattr_getattr_dag(raid_op, s, list->num_dags, &dag)) != ORV_OK)
        return st;
    // A request without stripes has no last graph, so the attribute graph becomes the first and
    // only one.
    if (last == nullptr)
        list->first_dag = dag;
    else
        last->next_dag = dag;
    list->num_dags++;
    return ORV_OK;
}

} // namespace

orv_status_t orv_sam_raid_dag_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_debug_data_init_on_shutdown_list(sl);
    if (st != ORV_OK)
        return st;
    /* Runs after the freelists' own entries, which read the variables. */
    if ((st = orv_shutdown_proc(sl, nullptr, orv_sam_raid_dag_shutdown, nullptr)) != ORV_OK)
        return st;
    const orv_freelist_params_t list_p = {128, 64, 2};
    const orv_freelist_params_t &dag_p = orv_sam_raid__dag__fl_param;
    const orv_freelist_params_t &node_p = orv_sam_raid__dag_node_ext__fl_param;
    // The chain stops at the first freelist that fails, and whatever the cause the caller sees
    // ORV_E_NOMEM. Freelists already made stay on `sl` and go with it.
    if (make_freelist(sl, list_p, sizeof(list_item), "orv_sam_raid_dag_list_freelist", list_init, list_clean,
                      &orv_sam_raid_dag_list_freelist) != ORV_OK ||
        make_freelist(sl, dag_p, sizeof(dag_item), "orv_sam_raid_dag_freelist", dag_init, dag_clean,
                      &orv_sam_raid_dag_freelist) != ORV_OK ||
        make_freelist(sl, node_p, sizeof(node_item), "orv_sam_raid_dag_node_freelist", nullptr, nullptr,
                      &orv_sam_raid_dag_node_freelist) != ORV_OK ||
        make_freelist(sl, node_p, sizeof(ext_item), "orv_sam_raid_dag_node_ext_freelist", ext_init, ext_clean,
                      &orv_sam_raid_dag_node_ext_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    return ORV_OK;
}

void orv_sam_raid_dag_shutdown(void *)
{
    /* The freelists themselves went with their shutdown entries. */
    orv_sam_raid_dag_list_freelist = nullptr;
    orv_sam_raid_dag_freelist = nullptr;
    orv_sam_raid_dag_node_freelist = nullptr;
    orv_sam_raid_dag_node_ext_freelist = nullptr;
}

orv_status_t orv_sam_raid_get_dag_list(orv_sam_raid_dag_list_t **out, orv_shutdown_list_t *sl)
{
    *out = nullptr;
    list_item *it = take<orv_sam_raid_dag_list_t>(orv_sam_raid_dag_list_freelist, orv_sam_raid_return_dag_list, sl);
    if (it == nullptr)
        return ORV_E_NOMEM;
    // Clears the record on both sides of the lock, which was made with the item and must survive
    // reuse. dag_list_machine_rc has to remain the first field after the lock: a field put between
    // them would keep its value from the previous pass.
    zero_range(&it->rec, 0, offsetof(orv_sam_raid_dag_list_t, lock));
    zero_range(&it->rec, offsetof(orv_sam_raid_dag_list_t, dag_list_machine_rc), sizeof it->rec);
    *out = &it->rec;
    return ORV_OK;
}

orv_status_t orv_sam_raid_get_dag(orv_sam_raid_dag_t **out, orv_sam_raid_op_t *raid_op)
{
    *out = nullptr;
    orv_shutdown_list_t *sl = raid_op->op_shutdown_list;
    dag_item *it = take<orv_sam_raid_dag_t>(orv_sam_raid_dag_freelist, orv_sam_raid_return_dag, sl);
    if (it == nullptr)
        return ORV_E_NOMEM;
    orv_sam_raid_dag_t *dag = &it->rec;
    // The same split as for the list record, with dag_list as the first field after the mutex. It
    // also leaves next_dag null, which is what ends the chain of graphs.
    zero_range(dag, 0, offsetof(orv_sam_raid_dag_t, lock));
    zero_range(dag, offsetof(orv_sam_raid_dag_t, dag_list), sizeof *dag);
    dag->raid_op = raid_op;
    orv_status_t st = orv_shutdown_list_create(0, &dag->dag_shutdown_list);
    if (st != ORV_OK) {
        dag->dag_shutdown_list = nullptr;
        return st;
    }
    /* Registered after the graph's return, so it runs before it. */
    if ((st = orv_shutdown_proc(sl, nullptr, orv_sam_raid_return_dag_sl_if_possible, dag)) != ORV_OK)
        return st;
    *out = dag;
    return ORV_OK;
}

orv_status_t orv_sam_raid_get_dag_node(orv_sam_raid_dag_node_t **out, orv_shutdown_list_t *sl)
{
    *out = nullptr;
    node_item *it = take<orv_sam_raid_dag_node_t>(orv_sam_raid_dag_node_freelist, orv_sam_raid_return_node, sl);
    if (it == nullptr)
        return ORV_E_NOMEM;
    // A plain node holds no lock or buffer that outlives its use, so it can be cleared whole.
    memset((void *)&it->rec, 0, sizeof it->rec);
    *out = &it->rec;
    return ORV_OK;
}

orv_status_t orv_sam_raid_get_dag_node_ext(orv_sam_raid_dag_node_t **out, orv_shutdown_list_t *sl)
{
    *out = nullptr;
    ext_item *it = take<orv_sam_raid_dag_node_ext_t>(orv_sam_raid_dag_node_ext_freelist, orv_sam_raid_return_node,
                                                     sl);
    if (it == nullptr)
        return ORV_E_NOMEM;
    orv_sam_raid_dag_node_ext_t *x = &it->rec;
    memset((void *)&x->node, 0, sizeof x->node);
    // Within wire_data only the command's arguments are cleared, because the rest was set up by
    // ext_init and is reused. Clearing then resumes at `res`, so fields added after wire_data are
    // covered without further work.
    memset((void *)&x->wire_data.cdb.args, 0, sizeof x->wire_data.cdb.args);
    zero_range(x, offsetof(orv_sam_raid_dag_node_ext_t, res), sizeof *x);
    x->cluster_size = 1;
    *out = &x->node;
    return ORV_OK;
}

void orv_sam_raid_return_dag_list(void *it) { orv_freelist_put(orv_sam_raid_dag_list_freelist, it); }
void orv_sam_raid_return_dag(void *it) { orv_freelist_put(orv_sam_raid_dag_freelist, it); }

void orv_sam_raid_return_node(void *it)
{
    // The cast relies on the node lying at the very start of the item, and for the extended kind
    // on `node` staying the first field of its record.
    auto *n = static_cast<orv_sam_raid_dag_node_t *>(it);
    // The type picks the freelist, so it must still say which kind of record was taken. Changing a
    // node from a plain to an extended type in place would send it back to the wrong freelist.
    orv_freelist_put(orv_sam_raid_node_is_ext(n->node_type) ? orv_sam_raid_dag_node_ext_freelist
                                                             : orv_sam_raid_dag_node_freelist,
                     it);
}

void orv_sam_raid_return_dag_sl_if_possible(void *p)
{
    auto *dag = static_cast<orv_sam_raid_dag_t *>(p);
    orv_shutdown_list_t *sl = dag->dag_shutdown_list;
    // Cleared before the run, so the list runs at most once through this pointer. If the pointer
    // is already null, there is nothing left to do.
    dag->dag_shutdown_list = nullptr;
    if (sl != nullptr)
        orv_sam_raid_run_dag_shutdown_list(sl);
}

void orv_sam_raid_run_dag_shutdown_list(orv_shutdown_list_t *sl) { orv_shutdown_list_run(sl, 0); }

orv_status_t orv_sam_raid_dag_init_node(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_node_t **out,
                                        orv_uint32_t node_type, orv_sam_raid_node_func_t do_func,
                                        orv_uint16_t num_succ, orv_uint16_t num_pred,
                                        orv_sam_raid_stripe_unit_t *stripe_unit, orv_sam_raid_dag_t *dag)
{
    orv_sam_raid_dag_node_t *node;
    // The type alone decides the record's size: a node that issues a command needs the extended
    // record, and code may cast to that record only for those types.
    orv_status_t st = orv_sam_raid_node_is_ext(node_type)
                          ? orv_sam_raid_get_dag_node_ext(&node, raid_op->op_shutdown_list)
                          : orv_sam_raid_get_dag_node(&node, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    // Set before the first step that can fail. The getters leave the type at 0, and
    // orv_sam_raid_return_node needs the real one even for a node whose links could not be
    // allocated.
    node->node_type = node_type;
    node->node_state = ORV_SAM_RAID_NODE_NOT_LAUNCHED;
    node->do_func = do_func;
    node->stripe_unit = stripe_unit;
    node->dag = dag;
    if ((st = orv_sam_raid_dag_modify_parent_child_count(raid_op, node, num_succ, num_pred)) != ORV_OK)
        return st;
    *out = node;
    return ORV_OK;
}

orv_status_t orv_sam_raid_dag_attach_node(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_t *dag,
                                          orv_sam_raid_stripe_unit_t *unit, orv_uint16_t i,
                                          orv_sam_raid_dag_node_t *upper, orv_sam_raid_dag_node_t *lower,
                                          orv_sam_raid_node_func_t func, orv_uint32_t kind)
{
    // Places one node between two levels: slot i among the successors of `upper` and slot i among
    // the predecessors of `lower`. Both must have been given more than i such links beforehand.
    // Calling this for i = 0, 1, 2 gives three parallel nodes that share one successor, the shape
    // the machines expect of a level.
    orv_sam_raid_dag_node_t *n;
    orv_status_t st = orv_sam_raid_dag_init_node(raid_op, &n, kind, func, 1, 1, unit, dag);
    if (st != ORV_OK)
        return st;
    orv_sam_raid_dag_link(upper, i, n, 0);
    orv_sam_raid_dag_link(n, 0, lower, i);
    return ORV_OK;
}

orv_status_t orv_sam_raid_new_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe, orv_uint32_t dag_number,
                                  orv_uint32_t type, orv_sam_raid_dag_t **out)
{
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_get_dag(&dag, raid_op);
    if (st != ORV_OK)
        return st;
    // Starts with a single commit node; a graph with a different number must set its own count.
    dag->can_roll_back = 1;
    dag->dag_number = dag_number;
    dag->stripe = stripe;
    // Copied and not looked up later, so the operation's dag_list must be in place before a graph
    // is made.
    dag->dag_list = raid_op->dag_list;
    dag->dag_type = type;
    dag->undo_func = orv_sam_raid_dag_block_undo_func;
    *out = dag;
    return ORV_OK;
}

orv_status_t orv_sam_raid_dag_modify_parent_child_count(orv_sam_raid_op_t *raid_op, orv_sam_raid_dag_node_t *node,
                                                         orv_uint16_t num_succ, orv_uint16_t num_pred)
{
    // Gives the node new link counts and keeps the links that still fit. Successors and
    // predecessors share one array, so a change in the successor count also moves the
    // predecessors. Going from 2 successors and 1 predecessor to 4 and 1, the predecessor moves
    // from slot 2 to slot 4, and slots 2 and 3 are null until linked. On a fresh node both old
    // counts are 0 and nothing is copied.
    orv_sam_raid_dag_node_t **links;
    orv_status_t st = get_links(raid_op, node, (orv_uint32_t)num_succ + num_pred, &links);
    if (st != ORV_OK)
        return st;
    /* Keep what was linked, successors first, then predecessors. */
    const orv_uint16_t keep_s = node->num_succ < num_succ ? node->num_succ : num_succ;
    const orv_uint16_t keep_p = node->num_pred < num_pred ? node->num_pred : num_pred;
    // The detour through a copy is needed when the old and the new links both live in the node:
    // the clearing below would otherwise wipe them before they were moved.
    orv_sam_raid_dag_node_t *saved[2 * ORV_SAM_RAID_NODE_INLINE_LINKS];
    orv_sam_raid_dag_node_t **tmp = saved;
    // More than 80 kept links means more than 80 new ones, so get_links returned a separate array,
    // and the old one can be read after the new one is cleared.
    if ((orv_uint32_t)keep_s + keep_p > 2 * ORV_SAM_RAID_NODE_INLINE_LINKS)
        tmp = nullptr; /* links that large were allocated: copy in place below */
    if (tmp != nullptr) {
        for (orv_uint16_t i = 0; i < keep_s; i++)
            tmp[i] = node->succ[i];
        for (orv_uint16_t i = 0; i < keep_p; i++)
            tmp[keep_s + i] = node->pred[i];
    }
    const orv_uint32_t total = (orv_uint32_t)num_succ + num_pred;
    if (links == node->links)
        memset((void *)links, 0, sizeof node->links);
    else
        memset((void *)links, 0, total * sizeof *links);
    if (tmp != nullptr) {
        for (orv_uint16_t i = 0; i < keep_s; i++)
            links[i] = tmp[i];
        for (orv_uint16_t i = 0; i < keep_p; i++)
            links[num_succ + i] = tmp[keep_s + i];
    } else {
        for (orv_uint16_t i = 0; i < keep_s; i++)
            links[i] = node->succ[i];
        for (orv_uint16_t i = 0; i < keep_p; i++)
            links[num_succ + i] = node->pred[i];
    }
    // The node switches to the new array only here, since the copying above may still read the old
    // one through `succ` and `pred`.
    node->succ = links;
    node->num_succ = num_succ;
    node->pred = links + num_succ;
    node->num_pred = num_pred;
    return ORV_OK;
}

orv_status_t orv_sam_raid_dag_list_create(orv_sam_raid_op_t *raid_op)
{
    orv_sam_packed_args_t *packed = raid_op->packed_args;
    const orv_sam_raid_layout_ops_and_params_t *ops = raid_op->layout_ops;
    orv_shutdown_list_t *sl = raid_op->op_shutdown_list;
    orv_sam_raid_dag_list_t *list;
    orv_status_t st = orv_sam_raid_get_dag_list(&list, sl);
    if (st != ORV_OK)
        return st;
    list->raid_op = raid_op;
    // Counts the stripes known now; attribute_dag adds one more if it makes a graph.
    list->num_dags = raid_op->stripe_list != nullptr ? raid_op->stripe_list->num_stripes : 0;
    // Must come before the builders run, because orv_sam_raid_new_dag takes the graph's list from
    // here.
    raid_op->dag_list = list;
    list->num_fw_comps = ops->get_comp_num != nullptr ? (orv_uint16_t)ops->get_comp_num(raid_op->layout_hdr) : 0;
    // The gathering arrays exist only for writes on a layout that reports a component count;
    // otherwise the four pointers stay null.
    if (packed->stor_op == ORV_SAM_OP_WRITE && list->num_fw_comps != 0) {
        const orv_uint16_t n = list->num_fw_comps;
        const size_t sizes[4] = {n * sizeof(orv_sg_entry_t *), n * sizeof(orv_sg_entry_t **),
                                 n * sizeof(orv_uint64_t), n * sizeof(orv_uint32_t)};
        void *arrays[4];
        for (int i = 0; i < 4; i++) {
            arrays[i] = orv_malloc_zero(sizes[i], DAG_CREATE_POOL);
            // Each array is registered before the next is allocated, so a failure part way loses
            // none of the earlier ones.
            if (arrays[i] == nullptr || orv_shutdown_mem(sl, nullptr, arrays[i], sizes[i]) != ORV_OK)
                return ORV_E_NOMEM;
        }
        list->sg_entries = static_cast<orv_sg_entry_t **>(arrays[0]);
        list->last_entries_ptr = static_cast<orv_sg_entry_t ***>(arrays[1]);
        list->fw_offsets = static_cast<orv_uint64_t *>(arrays[2]);
        list->fw_offset_set = static_cast<orv_uint32_t *>(arrays[3]);
        // Each append position starts at the head pointer itself, so the first gathered list is
        // stored like the later ones, with no empty-list case.
        for (orv_uint16_t i = 0; i < n; i++)
            list->last_entries_ptr[i] = &list->sg_entries[i];
    }
    orv_sam_raid_dag_t *last = nullptr;
    orv_uint32_t number = 0;
    for (orv_sam_raid_stripe_t *s = raid_op->stripe_list != nullptr ? raid_op->stripe_list->head : nullptr;
         s != nullptr; s = s->next, number++) {
        orv_sam_raid_dag_builder_t builder = nullptr;
        if ((st = ops->select_dag_creation(raid_op, s, &builder)) != ORV_OK)
            return st;
        // A layout that reports success must also have named a builder.
        ORV_ASSERT(builder != nullptr);
        orv_sam_raid_dag_t *dag = nullptr;
        if ((st = builder(raid_op, s, number, &dag)) != ORV_OK)
            return st;
        if (orv_sam_trace_on(ORV_SAM_TRACE_SET_RAID_MACHINES))
            orv_sam_trace_insert__type_data_64_impl(ORV_SAM_TRACE_MSG_SAM__DAG_LIST_CREATE_DAG, packed->seqnum,
                                                    packed->offset, dag->dag_type, s->stripe_index, 0);
        if (last == nullptr)
            list->first_dag = dag;
        else
            last->next_dag = dag;
        // Graphs are chained in stripe order, and `number` rises with them, so a graph's number is
        // its position in the list.
        last = dag;
    }
    list->async_block_node_return = 0;
    // Runs last because the attribute graph follows the stripes' graphs; `last` is null when there
    // were no stripes.
    return attribute_dag(raid_op, list, last);
}
