/* The Reed-Solomon work of grouped RAID-N graph nodes (see
 * orv_sam_raid_raidn_dag.h): every function walks its stripe sliver by
 * sliver and calls the arithmetic once per sliver. */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_reed_sol.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_log.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_raidn_dag.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/raid/orv_sam_raid_xor.h"

namespace {

typedef orv_sam_raid_raidn_sliver_comp_t comp_t;
typedef orv_sam_raid_stripe_unit_t unit_t;
typedef orv_sam_raid_stripe_t stripe_t;
typedef orv_sam_raid_dag_node_t node_t;

constexpr orv_mem_pool_id_t REED_SOL_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint32_t SET_RS = 4; /* the parity trace set */
/* Stripes this wide keep their work arrays on the stack. */
constexpr orv_uint16_t STACK_UNITS = 15;

const orv_agg_grp_raidn_left_header_t &reed_sol_layout_of(const orv_sam_raid_op_t *raid_op)
{
    ORV_ASSERT(raid_op);
    ORV_ASSERT(raid_op->layout_hdr->type == ((orv_agg_type_t) 0x07));
    return raid_op->layout_hdr->hdr.grp_raidn_left;
}

/* The work arrays of one node: sliver components and pointers for the
 * first and second ranges, on the stack for narrow stripes; a scratch
 * block of one stripe unit when a function needs one. Released on every
 * return. */
struct work {
    comp_t stack_comp[2][STACK_UNITS];
    orv_byte_t *stack_ptrs[3][STACK_UNITS];
    comp_t *comp1 = nullptr, *comp2 = nullptr;
    orv_byte_t **ptrs1 = nullptr, **ptrs2 = nullptr, **ptrs3 = nullptr;
    void *heap = nullptr;
    size_t heap_bytes = 0;
    orv_byte_t *scratch = nullptr;
    size_t scratch_bytes = 0;
    orv_uint32_t erased_data_count = 0, erased_code_count = 0;
    int erased_data[ORV_SAM_RAID_RAIDN_MAX_ERASED];
    int erased_code[ORV_SAM_RAID_RAIDN_MAX_ERASED];
    stripe_t *stripe = nullptr;
    orv_uint32_t unit = 0; /* the layout's stripe unit: the longest sliver */
    int k = 0, m = 0;

    work() = default;
    work(const work &) = delete;
    work &operator=(const work &) = delete;
    ~work()
    {
        if (heap != nullptr)
            orv_free(heap, heap_bytes, REED_SOL_POOL);
        if (scratch != nullptr)
            orv_free(scratch, scratch_bytes, REED_SOL_POOL);
    }

    /* 7 for a code the arithmetic does not take, 5 without memory. */
    orv_status_t init(const orv_sam_raid_op_t *raid_op, stripe_t *s, bool first, bool second)
    {
        const orv_agg_grp_raidn_left_header_t &h = reed_sol_layout_of(raid_op);
        stripe = s;
        unit = h.stripe_unit;
        m = h.max_faults;
        const orv_uint16_t w = s->stripe_width;
        if ((m != 1 && m != 2) || w <= m)
            return ORV_E_INVAL;
        k = w - m;
        if (w <= STACK_UNITS) {
            comp1 = first ? stack_comp[0] : nullptr;
            comp2 = second ? stack_comp[1] : nullptr;
            ptrs1 = stack_ptrs[0];
            ptrs2 = stack_ptrs[1];
            ptrs3 = stack_ptrs[2];
        } else {
            heap_bytes = 2 * w * sizeof(comp_t) + 3 * w * sizeof(orv_byte_t *);
            heap = orv_malloc_zero(heap_bytes, REED_SOL_POOL);
            if (heap == nullptr)
                return ORV_E_NOMEM;
            auto *c = static_cast<comp_t *>(heap);
            comp1 = first ? c : nullptr;
            comp2 = second ? c + w : nullptr;
            auto **p = reinterpret_cast<orv_byte_t **>(c + 2 * w);
            ptrs1 = p;
            ptrs2 = p + w;
            ptrs3 = p + 2 * w;
        }
        return ORV_OK;
    }
    orv_status_t setup()
    {
        return orv_sam_raid_raidn_setup_sliver((orv_uint8_t)m, stripe, comp1, comp2, &erased_data_count, erased_data,
                                               &erased_code_count, erased_code);
    }
    /* The next sliver; false when the walk is over. */
    bool next(orv_uint64_t *offset, orv_uint32_t *length)
    {
        *length = unit;
        (void)orv_sam_raid_raidn_next_sliver(stripe, comp1, comp2, offset, length, ptrs1, ptrs2);
        return *length != 0;
    }
    orv_byte_t *get_scratch()
    {
        if (scratch == nullptr) {
            scratch_bytes = unit;
            scratch = static_cast<orv_byte_t *>(orv_malloc(scratch_bytes, REED_SOL_POOL));
        }
        return scratch;
    }
};

unit_t *unit_at(stripe_t *s, orv_uint16_t code_index)
{
    for (unit_t *list : {s->stripe_units, s->parity_units})
        for (unit_t *u = list; u != nullptr; u = u->next)
            if (orv_sam_raid_raidn_code_index(s, u) == code_index)
                return u;
    return nullptr;
}

/* The unit's stored contents (its second range) become what it writes,
 * cut to the component's length; it is then rebuilt, not trusted. */
void mark_erased(unit_t *u, orv_uint64_t comp_length)
{
    u->flags |= ORV_SAM_RAID_UNIT_REBUILT;
    u->comp_offset = u->offset_two;
    u->sg_entry = u->sg_entry_two;
    u->comp_length = u->length_two;
    if (comp_length < u->offset_two + u->length_two)
        u->comp_length = comp_length > u->offset_two ? (orv_uint32_t)(comp_length - u->offset_two) : 0;
}

/* The component's length for the end of the verified range. */
orv_status_t single_length(orv_sam_packed_args_t *packed, orv_sam_raid_op_t *raid_op, const unit_t *u,
                           orv_uint64_t *out)
{
    const auto *args = static_cast<const orv_sam_verify_parity_args_t *>(packed->args);
    const orv_uint64_t end = args != nullptr ? args->offset + args->length : packed->offset + packed->length;
    return orv_sam_calculate_single_component_length(raid_op->layout_hdr, (orv_uint16_t)raid_op->comp_a->size,
                                                     u->map_index, end, out);
}

/* The correcting branch below the conditional node: a commit and one
 * WRITE per marked unit, data units first, into the terminate node. */
orv_status_t add_correcting_branch(orv_sam_raid_op_t *raid_op, node_t *compare, unit_t **marked, orv_uint16_t a)
{
    ORV_ASSERT(compare->num_succ == 1 && compare->succ[0]->num_succ == 1);
    node_t *cond = compare->succ[0]->succ[0];
    ORV_ASSERT(cond->node_type == ORV_SAM_RAID_CONDITIONAL_NODE && cond->num_succ == 2);
    node_t *term = cond->succ[0];
    orv_sam_raid_dag_t *dag = compare->dag;
    node_t *commit;
    orv_status_t st =
        orv_sam_raid_dag_init_node(raid_op, &commit, ORV_SAM_RAID_COMMIT_NODE, nullptr, a, 1, nullptr, dag);
    if (st != ORV_OK)
        return st;
    const orv_uint16_t had = term->num_pred;
    if ((st = orv_sam_raid_dag_modify_parent_child_count(raid_op, term, 0, (orv_uint16_t)(had + a))) != ORV_OK)
        return st;
    for (orv_uint16_t i = 0; i < a; i++) {
        node_t *w;
        if ((st = orv_sam_raid_dag_init_node(raid_op, &w, ORV_SAM_RAID_WRITE_NODE, orv_sam_raid_obsd_write, 1, 1,
                                             marked[i], dag)) != ORV_OK)
            return st;
        orv_sam_raid_dag_link(commit, i, w, 0);
        orv_sam_raid_dag_link(w, 0, term, (orv_uint16_t)(had + i));
    }
    orv_sam_raid_dag_link(cond, 1, commit, 0);
    cond->branch = 1;
    return ORV_OK;
}

/* Whether the stored coding of the sliver matches its data: P alone is
 * recomputed into scratch and compared. */
orv_status_t compare_sliver(work &wk, orv_uint32_t len, orv_bool_t *matched)
{
    orv_byte_t **data = wk.ptrs2, **code = wk.ptrs2 + wk.k;
    if (wk.m == 2)
        return orv_reed_sol_compare_encode(wk.k, 2, data, code, len, ORV_FALSE, matched);
    orv_byte_t *stored = code[0];
    orv_byte_t *p = wk.get_scratch();
    if (p == nullptr)
        return ORV_E_NOMEM;
    if (stored == nullptr)
        return ORV_E_INVAL;
    orv_byte_t *computed[1] = {p};
    const orv_status_t st = orv_reed_sol_full_encode(wk.k, 1, data, computed, len, ORV_FALSE, nullptr);
    if (st != ORV_OK)
        return st;
    *matched = memcmp(p, stored, len) == 0 ? ORV_TRUE : ORV_FALSE;
    return ORV_OK;
}

/* Mode 3: the one unit every sliver blames, rebuilt in its read-back
 * buffer; *bad is -1 when no single unit explains the mismatch. */
orv_status_t reed_sol_locate(work &wk, int *bad)
{
    *bad = -1;
    if (wk.m != 2) /* one coding unit tells that a stripe is wrong, not where */
        return ORV_OK;
    orv_status_t st = wk.setup();
    if (st != ORV_OK)
        return st;
    int found_idx = -1;
    orv_uint64_t off;
    orv_uint32_t len;
    while (wk.next(&off, &len)) {
        int idx = -1;
        orv_bool_t found = ORV_FALSE;
        st = orv_reed_sol_correct(wk.k, 2, wk.ptrs2, wk.ptrs2 + wk.k, len, &idx, &found);
        if (st == ORV_E_TOO_MANY_FAULTS)
            return ORV_OK;
        if (st != ORV_OK)
            return st;
        if (!found)
            continue;
        if (found_idx != -1 && found_idx != idx)
            return ORV_OK;
        found_idx = idx;
    }
    *bad = found_idx;
    return ORV_OK;
}

/* The common walk: f(work, sliver length) on every sliver over the
 * chosen ranges; its first failure ends the walk. */
template <class F> orv_status_t walk(orv_sam_raid_op_t *raid_op, stripe_t *s, bool first, bool second, F f)
{
    work wk;
    orv_status_t st = wk.init(raid_op, s, first, second);
    if (st != ORV_OK || (st = wk.setup()) != ORV_OK)
        return st;
    orv_uint64_t off;
    orv_uint32_t len;
    while (wk.next(&off, &len))
        if ((st = f(wk, len)) != ORV_OK)
            return st;
    return ORV_OK;
}

} // namespace

orv_status_t orv_sam_raid_raidn_degraded_read_reed_sol_decode(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node,
                                                              orv_sam_raid_op_t *raid_op)
{
    stripe_t *stripe = node->dag->stripe;
    work wk;
    orv_status_t st = wk.init(raid_op, stripe, true, false);
    if (st != ORV_OK || (st = wk.setup()) != ORV_OK)
        return st;
    /* What the read delivers of each lost unit: its entries with buffers. */
    for (unit_t *u = stripe->stripe_units; u != nullptr; u = u->next) {
        if ((u->flags & ORV_SAM_RAID_UNIT_REBUILT) == 0)
            continue;
        orv_uint64_t n = 0;
        for (const orv_sg_entry_t *e = u->sg_entry; e != nullptr; e = e->next)
            if (e->buffer != nullptr)
                n += e->chunk_size;
        u->result_length = n;
    }
    orv_byte_t **data = wk.ptrs1, **code = wk.ptrs1 + wk.k;
    orv_uint64_t sliver_offset;
    orv_uint32_t sliver_length;
    while (wk.next(&sliver_offset, &sliver_length)) {
        if (sliver_offset < stripe->low_offset) {
            ORV_ASSERT((sliver_offset + sliver_length) <= stripe->low_offset);
            continue;
        }
        if (sliver_offset > stripe->high_offset)
            continue;
        ORV_ASSERT(sliver_offset + sliver_length <= stripe->high_offset + 1);
        int erased_code[2];
        int n_code = 0;
        for (int i = 0; i < wk.m; i++)
            if (code[i] == nullptr)
                erased_code[n_code++] = i;
        /* A lost unit's hole still takes part: its bytes go to scratch. */
        orv_uint32_t lost = 0;
        for (int i = 0; i < wk.k; i++) {
            const bool is_lost = lost < wk.erased_data_count && wk.erased_data[lost] == i;
            lost += is_lost;
            if (data[i] != nullptr)
                continue;
            /* A kept unit without bytes here would be taken for zeros. */
            if (!is_lost)
                return ORV_E_INVAL;
            if ((data[i] = wk.get_scratch()) == nullptr)
                return ORV_E_NOMEM;
        }
        st = orv_reed_sol_decode(wk.k, wk.m, (int)wk.erased_data_count, wk.erased_data, n_code, erased_code, data,
                                 code, sliver_length, ORV_FALSE, ORV_TRUE, ORV_FALSE, nullptr, nullptr);
        if (st != ORV_OK)
            return st;
    }
    return ORV_OK;
}

orv_status_t orv_sam_raid_raidn_small_write_reed_sol_encode(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node,
                                                            orv_sam_raid_op_t *raid_op)
{
    /* First ranges: the new contents; second: the old ones read back. */
    return walk(raid_op, node->dag->stripe, true, true, [](work &wk, orv_uint32_t len) {
        return orv_reed_sol_small_encode(wk.k, wk.m, wk.ptrs2, wk.ptrs1, wk.ptrs2 + wk.k, wk.ptrs1 + wk.k, len,
                                         ORV_FALSE);
    });
}

orv_status_t orv_sam_raid_raidn_large_write_reed_sol_encode(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node,
                                                            orv_sam_raid_op_t *raid_op)
{
    return walk(raid_op, node->dag->stripe, true, true, [](work &wk, orv_uint32_t len) {
        orv_byte_t **buffer_array1 = wk.ptrs1, **buffer_array2 = wk.ptrs2, **use = wk.ptrs3;
        /* Each data unit gives either its new bytes or the old ones read. */
        for (int ii = 0; ii < wk.k; ii++) {
            if (buffer_array1[ii] != nullptr)
                ORV_ASSERT(!buffer_array2[ii]);
            else
                ORV_ASSERT(buffer_array2[ii]);
            use[ii] = buffer_array1[ii] != nullptr ? buffer_array1[ii] : buffer_array2[ii];
        }
        for (int ii = wk.k; ii < wk.k + wk.m; ii++)
            use[ii] = buffer_array1[ii];
        return orv_reed_sol_full_encode(wk.k, wk.m, use, use + wk.k, len, ORV_FALSE, nullptr);
    });
}

orv_status_t orv_sam_raid_raidn_full_write_reed_sol_encode(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node,
                                                           orv_sam_raid_op_t *raid_op)
{
    return walk(raid_op, node->dag->stripe, true, false, [](work &wk, orv_uint32_t len) {
        return orv_reed_sol_full_encode(wk.k, wk.m, wk.ptrs1, wk.ptrs1 + wk.k, len, ORV_FALSE, nullptr);
    });
}

orv_status_t orv_sam_raid_raidn_set_length_reed_sol_encode(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *node,
                                                           orv_sam_raid_op_t *raid_op)
{
    stripe_t *stripe = node->dag->stripe;
    (void)reed_sol_layout_of(raid_op);
    /* One data unit left: its coding units share its buffer already. */
    if (stripe->num_data_units == 1)
        return ORV_OK;
    /* No old contents: the coding is that of the data kept (second
     * ranges), into the coding units' own (first) ranges. */
    return walk(raid_op, stripe, true, true, [](work &wk, orv_uint32_t len) {
        orv_byte_t **none = wk.ptrs3;
        memset(none, 0, (size_t)(wk.k + wk.m) * sizeof *none);
        return orv_reed_sol_small_encode(wk.k, wk.m, none, wk.ptrs2, none + wk.k, wk.ptrs1 + wk.k, len, ORV_FALSE);
    });
}

orv_status_t orv_sam_raid_raidn_verify_parity_reed_sol_compare(orv_sam_packed_args_t *packed,
                                                               orv_sam_raid_dag_node_t *node,
                                                               orv_sam_raid_op_t *raid_op)
{
    stripe_t *stripe = node->dag->stripe;
    const bool verify = packed->stor_op == ORV_SAM_OP_VERIFY_PARITY;
    const auto *args = verify ? static_cast<const orv_sam_verify_parity_args_t *>(packed->args) : nullptr;
    auto *vres = verify ? static_cast<orv_sam_verify_parity_res_t *>(packed->res) : nullptr;
    const orv_uint8_t mode = args != nullptr ? args->mode : 0;
    const orv_uint32_t report = args != nullptr ? args->report_flags : 0;
    work wk;
    orv_status_t st = wk.init(raid_op, stripe, false, true);
    if (st != ORV_OK || (st = wk.setup()) != ORV_OK)
        return st;
    ORV_ASSERT(wk.k == stripe->num_data_units);
    bool consistent = true;
    orv_uint64_t off;
    orv_uint32_t len;
    while (consistent && wk.next(&off, &len)) {
        orv_bool_t matched = ORV_TRUE;
        if ((st = compare_sliver(wk, len, &matched)) != ORV_OK)
            return st;
        consistent = matched != ORV_FALSE;
    }
    orv_sam_trace_64(SET_RS, ORV_SAM_TRACE_MSG_SAM__RAIDN_VERIFY_PARITY_COMPARE, packed->seqnum, stripe->stripe_index,
                     stripe->stripe_width, mode, consistent ? 1 : 0);
    if (vres != nullptr && vres->parity_info != nullptr &&
        (!consistent || orv_sam_raid_need_to_copy_parity_info(packed)))
        orv_sam_raid_cp_parity_info(packed, node, vres->parity_info);
    if (consistent)
        return ORV_OK;
    if (vres != nullptr)
        vres->parity_ok = 0;
    if ((report & 0x6) != 0)
        orv_sam_raid_trace_all_nodes(packed, node);
    if (stripe->dag_type == ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION)
        return ORV_OK;

    /* The units to rewrite, data units first; a stripe has at most
     * four of each kind in its erased lists. */
    unit_t *marked[2 * ORV_SAM_RAID_RAIDN_MAX_ERASED];
    orv_uint16_t a = 0;
    auto mark = [&](unit_t *u, orv_uint64_t length) {
        mark_erased(u, length);
        if (a < 2 * ORV_SAM_RAID_RAIDN_MAX_ERASED)
            marked[a] = u;
        a++;
    };
    switch (mode) {
    case 1:
        for (unit_t *list : {stripe->stripe_units, stripe->parity_units})
            for (unit_t *u = list; u != nullptr; u = u->next)
                for (orv_uint16_t i = 0; i < packed->vp_count; i++)
                    if (packed->vp_comp_index[i] == u->map_index) {
                        mark(u, packed->vp_comp_length[i]);
                        break;
                    }
        break;
    case 2:
        for (unit_t *u = stripe->parity_units; u != nullptr; u = u->next) {
            orv_uint64_t length = ~0ull; /* uncut unless the layout says */
            if ((st = single_length(packed, raid_op, u, &length)) != ORV_OK)
                return st;
            mark(u, length);
        }
        break;
    case 3: {
        int bad = -1;
        if ((st = reed_sol_locate(wk, &bad)) != ORV_OK)
            return st;
        if (bad < 0) {
            if (vres != nullptr)
                vres->status = ORV_E_SAM_TOO_MANY_CORRUPTIONS;
            return ORV_OK;
        }
        unit_t *u = unit_at(stripe, (orv_uint16_t)bad);
        ORV_ASSERT(u != nullptr);
        orv_uint64_t length = ~0ull; /* uncut unless the layout says */
        if ((st = single_length(packed, raid_op, u, &length)) != ORV_OK)
            return st;
        mark(u, length);
        if ((report & 0x3) != 0)
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE,
                    "orv_sam: Verify parity auto-correcting ~I on device ~M. Component offset:0x~lx length:0x~x\n",
                    &packed->obj_id, &u->comp_obj->dev_id, u->comp_offset, u->comp_length);
        /* orv_reed_sol_correct rebuilt it in place already. */
        return add_correcting_branch(raid_op, node, marked, a);
    }
    default:
        return ORV_E_INVAL;
    }
    if (a == 0)
        return ORV_OK;
    /* Rebuild the marked units from the others' stored contents. */
    if ((st = wk.setup()) != ORV_OK)
        return st;
    ORV_ASSERT(a <= 2 * ORV_SAM_RAID_RAIDN_MAX_ERASED);
    while (wk.next(&off, &len))
        if ((st = orv_reed_sol_decode(wk.k, wk.m, (int)wk.erased_data_count, wk.erased_data,
                                      (int)wk.erased_code_count, wk.erased_code, wk.ptrs2, wk.ptrs2 + wk.k, len,
                                      ORV_FALSE, wk.erased_data_count != 0 ? ORV_TRUE : ORV_FALSE,
                                      wk.erased_code_count != 0 ? ORV_TRUE : ORV_FALSE, nullptr, nullptr)) != ORV_OK)
            return st;
    /* Data units first, then coding units. */
    unit_t *ordered[2 * ORV_SAM_RAID_RAIDN_MAX_ERASED];
    orv_uint16_t n = 0;
    for (int pass = 0; pass < 2; pass++)
        for (orv_uint16_t i = 0; i < a; i++)
            if ((orv_sam_raid_raidn_code_index(stripe, marked[i]) < wk.k) == (pass == 0))
                ordered[n++] = marked[i];
    return add_correcting_branch(raid_op, node, ordered, a);
}
