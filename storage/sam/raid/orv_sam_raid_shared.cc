/* Shared layout functions and attribute graphs (see orv_sam_raid_shared.h). */
#include "storage/sam/raid/orv_sam_raid_shared.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_list_dl.h"
#include "common/orv_log.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_funcs.h"
#include "storage/sam/raid/orv_sam_raid_grp_geometry.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Collects the helpers that the layouts share, most of them free of state and driven by the map
// and the layout's record of functions. The range helpers turn file ranges into component ranges
// or stripe counts, either by plain arithmetic or by calling the layout's own steps. The attribute
// graph builder first places each attribute-storing unit in the request's holder, then picks a set
// or get node from the state found there. The dump walks the global list of tracked requests under
// its lock.
constexpr orv_uint32_t SHARED_SET_ASC = ORV_SAM_TRACE_SET_ASC;

// A null request is traced with sequence number 0.
void shared_trace(orv_uint32_t msg, const orv_sam_packed_args_t *p, orv_uint64_t a, orv_uint64_t b = 0,
                  orv_uint64_t c = 0)
{
    if (orv_sam_trace_on(SHARED_SET_ASC))
        orv_sam_trace_insert__type_data_64_impl(msg, p != nullptr ? p->seqnum : 0, a, b, c, 0);
}

// Bit 0 of comp_flags marks a component that stores attributes; a null component counts as one
// that does not.
bool stores_attributes(const orv_agg_comp_obj_t *c) { return c != nullptr && (c->comp_flags & 0x1) != 0; }

} // namespace

orv_status_t orv_sam_raid_null_arg(const char *file, int line)
{
    orv_log(ORV_LOG_WARNING, 2, "SAM RAID: NULL arg error:~E in: %s at: ~d\n", (orv_status_t)ORV_E_INVAL,
            file, line);
    return ORV_E_INVAL;
}

orv_uint64_t orv_sam_raid_last_byte(orv_uint64_t offset, orv_uint64_t length)
{
    if (length == 0)
        return offset;
    // ~offset is the distance from offset to 2^64 - 1, so the sum is formed only when it cannot
    // wrap. Offset 100 with length 50 gives 149; offset 2^64 - 10 with length 20 gives 2^64 - 1.
    return length > ~offset ? ~(orv_uint64_t)0 : offset + length - 1;
}

orv_status_t orv_sam_raid_component_range_between(const orv_agg_layout_hdr_t *hdr, orv_uint16_t count,
                                                  orv_uint64_t start, orv_uint64_t length,
                                                  orv_sam_raid_component_length_fn lengths_of,
                                                  orv_uint64_t *starts, orv_uint64_t *lengths)
{
    // True exactly when start + length would pass 2^64 - 1, tested without forming the sum.
    if (length > ~start)
        return ORV_E_SAM_BEYOND_MAX;
    orv_uint16_t last, parity;
    orv_status_t st;
    // The range is the difference of two object sizes: starts receives the lengths for an object
    // ending at start, lengths those for one ending at start + length. Lengths of 8 and then 12
    // for a component leave 4 bytes. The last and parity answers are not used, and after a failure
    // the arrays hold no usable result.
    if ((st = lengths_of(hdr, count, start, starts, &last, &parity)) != ORV_OK ||
        (st = lengths_of(hdr, count, start + length, lengths, &last, &parity)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sam: unable to calculate comp length: ~E ~F\n", st);
        return st;
    }
    for (orv_uint16_t i = 0; i < count; i++) {
        // A component must not shrink as the object grows, otherwise the unsigned subtraction
        // would wrap.
        ORV_ASSERT(lengths[i] >= starts[i]);
        lengths[i] -= starts[i];
    }
    return ORV_OK;
}

orv_status_t orv_sam_raid_select_stripe_builder(const orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_builder_t data,
                                                orv_sam_raid_stripe_builder_t set_length,
                                                orv_sam_raid_stripe_builder_t *builder)
{
    ORV_ASSERT(raid_op != nullptr && builder != nullptr);
    switch (raid_op->packed_args->stor_op) {
    case ORV_SAM_OP_READ:
    case ORV_SAM_OP_WRITE:
    case ORV_SAM_OP_VERIFY_PARITY:
        *builder = data;
        return ORV_OK;
    case ORV_SAM_OP_SET_LENGTH:
        // Leaves the switch for the common not-supported answer, with *builder untouched.
        if (set_length == nullptr)
            break;
        *builder = set_length;
        return ORV_OK;
    default:
        break;
    }
    return ORV_E_SAM_RAID_NOT_SUPPORTED;
}

void orv_sam_raid_set_var_asc_index(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *unit)
{
    // The valid mark makes the lookup happen once per unit; later calls return here.
    if (!stores_attributes(unit->comp_obj) || unit->asc_pos_valid != 0)
        return;
    const orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    if (h == nullptr)
        return;
    // The position in asc_index is the answer, not the value stored there: with indexes 0, 3 and
    // 4, a unit with map index 3 gets asc_pos 1. Without a match the unit stays unmarked, so
    // callers must test asc_pos_valid before using asc_pos.
    for (orv_uint16_t pos = 0; pos < h->num_asc; pos++)
        if (h->asc_index[pos] == unit->map_index) {
            unit->asc_pos = pos;
            unit->asc_pos_valid = 1;
            shared_trace(ORV_SAM_TRACE_MSG_SAM__ASC_IDX_MAP, packed, unit->comp_obj->dev_id,
                         (orv_uint64_t)(orv_vmoffset_t)unit);
            shared_trace(ORV_SAM_TRACE_MSG_SAM__ASC_IDX_SET, packed, (orv_uint64_t)(orv_vmoffset_t)unit,
                         unit->map_index, pos);
            return;
        }
}

// Builds block, commit, one node per unit side by side, then terminate. *out is set only once the
// whole graph is linked.
orv_status_t orv_sam_raid_create_setattr_getattr_dag(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                     orv_uint32_t dag_number, orv_sam_raid_dag_t **out)
{
    orv_sam_packed_args_t *packed = raid_op->packed_args;
    const orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    orv_sam_raid_dag_t *dag;
    orv_status_t st = orv_sam_raid_get_dag(&dag, raid_op);
    if (st != ORV_OK)
        return st;
    dag->can_roll_back = 1;
    dag->commits_done = 0;
    dag->dag_number = dag_number;
    dag->stripe = stripe;
    dag->dag_list = raid_op->dag_list;
    dag->undo_func = orv_sam_raid_dag_block_undo_func;
    const orv_uint16_t n = stripe->total_stripe_unit_number;
    orv_sam_raid_dag_node_t *block, *commit, *term;
    // The two numbers after the do function are the successor and predecessor slots. Commit gets n
    // successors and terminate n predecessors, one for each unit of the stripe.
    if ((st = orv_sam_raid_dag_init_node(raid_op, &block, ORV_SAM_RAID_BLOCK_NODE, orv_sam_raid_dag_block_do_func, 1,
                                         0, nullptr, dag)) != ORV_OK ||
        (st = orv_sam_raid_dag_init_node(raid_op, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, n, 1, nullptr, dag)) !=
            ORV_OK ||
        (st = orv_sam_raid_dag_init_node(raid_op, &term, ORV_SAM_RAID_TERMINATE_NODE,
                                         orv_sam_raid_dag_terminate_do_func, 0, n, nullptr, dag)) != ORV_OK)
        return st;
    block->succ[0] = commit;
    commit->pred[0] = block;
    dag->head_node = block;
    bool any_set = false;
    orv_uint16_t counter = 0;
    for (orv_sam_raid_stripe_unit_t *u = stripe->stripe_units; u != nullptr; u = u->next, counter++) {
        ORV_ASSERT(u->comp_obj->avail_state == ((orv_agg_comp_state_t)0x01));
        // Guards the slot arrays of commit and terminate, which were sized for n units.
        ORV_ASSERT(counter < n);
        // A component that stores no attributes keeps this default and gets a SETATTR node.
        bool set = true;
        if (stores_attributes(u->comp_obj)) {
            orv_sam_raid_set_var_asc_index(packed, u);
            const bool has = u->asc_pos_valid != 0 && h != nullptr && u->asc_pos < h->num_asc;
            const orv_uint8_t state = has ? h->asc_state[u->asc_pos] : 0;
            if (orv_sam_trace_on(SHARED_SET_ASC))
                orv_sam_trace_insert__type_data_64_impl(ORV_SAM_TRACE_MSG_SAM__ASC_SETATTR_GETATTR, packed->seqnum,
                                                        u->comp_obj->dev_id, has ? u->asc_pos : 0, state, 0);
            // An attribute-storing component is set only when its position is known and its state
            // is 1, otherwise it is read. With one such unit in state 1 and another in state 0,
            // the nodes are SETATTR and GETATTR.
            set = has && state == 1;
        }
        any_set = any_set || set;
        orv_sam_raid_dag_node_t *node;
        if ((st = orv_sam_raid_dag_init_node(raid_op, &node, set ? ORV_SAM_RAID_SETATTR_NODE : ORV_SAM_RAID_GETATTR_NODE,
                                             set ? orv_sam_raid_obsd_setattr : orv_sam_raid_obsd_getattr, 1, 1, u,
                                             dag)) != ORV_OK)
            return st;
        // The same counter picks the slot in commit and in terminate, so each unit's node has one
        // edge in and one edge out.
        commit->succ[counter] = node;
        node->pred[0] = commit;
        node->succ[0] = term;
        term->pred[counter] = node;
    }
    // Fewer units than the stripe announces would leave empty slots in commit and terminate.
    ORV_ASSERT(counter == stripe->total_stripe_unit_number);
    // A single SETATTR node is enough to make the whole graph a SETATTR one.
    dag->dag_type = any_set ? ORV_SAM_RAID_DAG_SETATTR : ORV_SAM_RAID_DAG_GETATTR;
    *out = dag;
    return ORV_OK;
}

orv_status_t orv_sam_raid_get_stripe_lock_params(orv_sam_packed_args_t *packed, orv_uint64_t offset,
                                                 orv_uint64_t length, orv_uint64_t *first, orv_uint64_t *count)
{
    const orv_agg_full_map_t &map = packed->map_ccaps->full_map;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(&map.layout_hdr);
    if (ops == nullptr)
        return ORV_E_SAM_RAID_NOT_SUPPORTED;
    // The layout's own answer takes precedence; the stripe index and stripe count below are the
    // fallback.
    if (ops->get_stripe_lock_params != nullptr)
        return ops->get_stripe_lock_params(packed, offset, length, first, count);
    if (ops->get_stripe_index == nullptr || ops->calculate_number_of_stripes == nullptr)
        return ORV_E_SAM_RAID_NOT_SUPPORTED;
    *first = ops->get_stripe_index(&map.layout_hdr, offset);
    orv_uint64_t n = 1;
    orv_status_t st =
        ops->calculate_number_of_stripes(&map.layout_hdr, (orv_uint16_t)map.components.size, offset, length, &n);
    // *first is already written at this point, so callers may use the pair only after ORV_OK.
    if (st != ORV_OK)
        return st;
    *count = n;
    return ORV_OK;
}

orv_status_t orv_sam_raid_single_component_range_core(orv_uint64_t u, orv_uint64_t W, orv_uint8_t P, orv_uint64_t k,
                                                      orv_uint64_t f, orv_uint64_t l, orv_uint64_t *comp_offset,
                                                      orv_uint64_t *comp_length)
{
    *comp_offset = 0;
    *comp_length = 0;
    // An empty range, a zero unit or a layout without data components yields 0 and 0 with success.
    // The test also keeps the divisions below from dividing by zero.
    if (l == 0 || u == 0 || W <= P)
        return ORV_OK;
    const orv_uint64_t D = W - P, S = u * D;
    // Last byte of the range, inclusive. The caller has to keep f + l - 1 within 64 bits.
    const orv_uint64_t v = f + l - 1;
    // s0 and s1 are the first and last stripes touched, b0 and b1 the first and last data units,
    // numbered through the whole file.
    const orv_uint64_t s0 = f / S, s1 = v / S, b0 = f / u, b1 = v / u;
    // Gives the file-wide number of the unit that component k holds in stripe s, with the
    // placement rotating by D * s modulo W. A result outside the stripe's D data units means
    // parity. For W = 5, P = 1 and stripe 1, component 0 gets 4 + 1 = 5, a data unit, while
    // component 3 gets 4 + 4 = 8, which belongs to stripe 2's numbers and so marks parity.
    auto x_of = [&](orv_uint64_t s) { return D * s + ((k + W - (D * s) % W) % W); };
    auto is_data = [&](orv_uint64_t s) { return x_of(s) / D == s; };
    orv_uint64_t off = 0, len = 0;
    const orv_uint64_t x0 = x_of(s0);
    if (is_data(s0)) {
        if (b0 == x0 && x0 == b1) {
            *comp_offset = f % u + s0 * u;
            *comp_length = l;
            return ORV_OK;
        }
        if (x0 < b0) {
            // The component's unit lies before the range, so its first touched byte can come no
            // earlier than the next stripe.
            off = (s0 + 1) * u;
        } else if (x0 == b0) {
            off = s0 * u + f % u;
            len = u - f % u;
        } else if (x0 < b1) {
            off = s0 * u;
            len = u;
        } else if (x0 == b1) {
            off = s0 * u;
            // The range ends inside this unit; v is inclusive, hence the added 1.
            len = v % u + 1;
        } else {
            off = (s0 + 1) * u; /* nothing in the first stripe */
        }
    } else {
        // A change within one data unit alters the parity bytes at the same place in the parity
        // unit.
        if (b0 == b1) {
            *comp_offset = s0 * u + f % u;
            *comp_length = l;
            return ORV_OK;
        }
        // Only the stripe's last data unit is touched here, so parity changes from f % u to the
        // unit's end. Starting in an earlier unit and crossing into the next counts as the whole
        // parity unit.
        if (b0 == D * s0 + D - 1) {
            off = s0 * u + f % u;
            len = u - f % u;
        } else {
            off = s0 * u;
            len = u;
        }
    }
    if (s1 > s0) {
        // Stripes strictly between the first and last add a full unit each, and the last stripe
        // adds its own part. With u = 4, W = 5, P = 1, f = 10, l = 30 and k = 0, the first stripe
        // adds 0, the middle one 4 and the last 0, giving offset 4 and length 4.
        len += (s1 - s0 - 1) * u;
        if (!is_data(s1))
            len += b1 == D * s1 ? v % u + 1 : u;
        else if (x_of(s1) < b1)
            len += u;
        else if (x_of(s1) == b1)
            len += v % u + 1;
    }
    /* A component the range misses in the first stripe starts where its
     * bytes do. */
    if (len == 0)
        off = 0;
    *comp_offset = off;
    *comp_length = len;
    return ORV_OK;
}

orv_status_t orv_sam_raid_detect_not_created_comps(orv_uint16_t stor_op, orv_uint16_t n, orv_uint64_t offset,
                                                   orv_uint64_t length, orv_uint64_t, orv_uint64_t covered,
                                                   orv_uint16_t N, orv_uint64_t *short_length)
{
    switch (stor_op) {
    case ORV_SAM_OP_READ:
    case ORV_SAM_OP_WRITE:
    case ORV_SAM_OP_VERIFY_PARITY:
    case ORV_SAM_OP_SET_LENGTH:
        break;
    default:
        return ORV_E_INVAL;
    }
    // Comparing length with covered - offset avoids an overflowing sum. With 1000 bytes covered
    // and offset 900, a length of 100 passes and 101 does not.
    if (length == 0 || stor_op == ORV_SAM_OP_VERIFY_PARITY || stor_op == ORV_SAM_OP_SET_LENGTH || n == N ||
        (offset < covered && length <= covered - offset))
        return ORV_OK;
    if (stor_op == ORV_SAM_OP_READ) {
        if (offset >= covered)
            return ORV_E_SAM_READ_UNCREATED;
        // The read runs past the covered bytes: with 1000 covered and offset 900, the readable
        // part is 100. The status below is still an error, so the caller has to look at both.
        if (short_length != nullptr)
            *short_length = covered - offset;
    }
    return ORV_E_SAM_COMP_NOT_CREATED;
}

orv_status_t orv_sam_raid_can_simple_obsd_optimization_for_first_comp(const orv_sam_map_ccaps_t *map)
{
    // The choice travels as a status code, and neither answer is ORV_OK, so callers must compare
    // with the named values rather than test for success.
    return map->full_map.map_hdr.avail_state == 1 ? ORV_SAM_OPT_SIMPLE_FIRST : ORV_SAM_OPT_NONE;
}

orv_status_t orv_sam_raid_can_simple_obsd_optimization_for_all_comp(const orv_sam_map_ccaps_t *map)
{
    return map->full_map.map_hdr.avail_state == 1 ? ORV_SAM_OPT_SIMPLE_ALL : ORV_SAM_OPT_NONE;
}

orv_uint32_t orv_sam_raid_optimized_write_for_two_comps(const orv_sam_packed_args_t *, const orv_sam_map_ccaps_t *map)
{
    return map->full_map.components.size == 2 ? 1 : 0;
}

orv_uint32_t orv_sam_raid_always_optimized_write(const orv_sam_packed_args_t *, const orv_sam_map_ccaps_t *)
{
    return 1;
}

orv_uint32_t orv_sam_raid_no_optimized_write(const orv_sam_packed_args_t *, const orv_sam_map_ccaps_t *) { return 0; }

orv_status_t orv_sam_raid_check_if_parity_dirty(const orv_sam_packed_args_t *packed, orv_bool_t *dirty)
{
    if (packed == nullptr || packed->map_ccaps == nullptr || dirty == nullptr)
        return ORV_E_INVAL;
    *dirty = ORV_FALSE;
    const auto *ops = orv_sam_raid_get_layout_ops_and_params(&packed->map_ccaps->full_map.layout_hdr);
    // Without a layout record or this step, *dirty keeps the ORV_FALSE set above.
    if (ops != nullptr && ops->check_if_parity_is_dirty != nullptr)
        *dirty = ops->check_if_parity_is_dirty(packed) ? ORV_TRUE : ORV_FALSE;
    return ORV_OK;
}

void orv_sam_raid_dump_packed_args_list(void)
{
    // Held for the whole walk, since each step to the next request relies on the list staying
    // unchanged; the continue statements below stay inside the lock.
    orv_mutex_lock(&orv_sam_tracking_list_lock);
    void *it = nullptr;
    orv_list_dl_head(&orv_sam_tracking_list, &it);
    if (it == nullptr)
        orv_printf("Nothing on packed_args list\n");
    for (; it != nullptr; orv_list_dl_next(&orv_sam_tracking_list, it, &it)) {
        const auto *p = static_cast<const orv_sam_packed_args_t *>(it);
        orv_printf("------ Begin New SAM Packed_Args Print ------\n");
        /* The request by its sequence number: no kernel address leaves,
         * nor any capability or key of the request. */
        orv_printf("packed_args seqnum: 0x~x obj_id: ~I flags: 0x~x offset:~lu\nlength: ~lu stor_op:0x~hx\n",
                   p->seqnum, &p->obj_id, p->flags, p->offset, p->length, p->stor_op);
        if (p->stor_op == ORV_SAM_OP_SETATTR)
            orv_printf("comp_objs_size: ~lu num_comps: ~hu\ninflight_refcnt: ~hu result: ~E\n",
                       (orv_uint64_t)p->slots_size, (orv_uint16_t)p->slot_count, (orv_uint16_t)p->outstanding,
                       p->first_error);
        const orv_sam_raid_agg_var_holder_t *h = p->raid_agg_var_holder;
        // The operation is reached through the holder, and either may be absent, so each level is
        // tested before its fields are printed.
        const orv_sam_raid_op_t *op = h != nullptr ? h->raid_op : nullptr;
        if (op == nullptr) {
            orv_printf("packed_args has no raid specific\n");
            continue;
        }
        const orv_sam_raid_dag_list_t *l = op->dag_list;
        if (l == nullptr) {
            orv_printf("packed_args has no dag_list\n");
            continue;
        }
        orv_printf("dag list info:\nnum_dags: ~u inflight_count: ~u num_dags_done: ~u\ndag_list_machine_rc: ~E "
                   "agg_machine_ref_cnt: ~hu\n",
                   l->num_dags, l->inflight_count, l->num_dags_done, l->dag_list_machine_rc,
                   (orv_uint16_t)op->agg_machine_ref_cnt);
    }
    orv_mutex_unlock(&orv_sam_tracking_list_lock);
}
