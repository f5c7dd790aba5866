/* Grouped RAID 5 stripes (see orv_sam_raid_grp_raid5_stripe.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raid5_stripe.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_config.h"
#include "storage/sam/raid/orv_sam_raid_grp_raid5.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_raid1.h"
#include "storage/sam/raid/orv_sam_raid_raid1_dag.h"
#include "storage/sam/raid/orv_sam_raid_raid1_rvp.h"
#include "storage/sam/raid/orv_sam_raid_raid5_dag.h"
#include "storage/sam/raid/orv_sam_raid_raid5_rvp.h"
#include "storage/sam/raid/orv_sam_raid_raid5_stripe.h"
#include "storage/sam/raid/orv_sam_raid_rvp.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

// Builds the stripes of a grouped RAID 5 object by lending the operation to the plain RAID 5 or
// RAID 1 code. A request's offset is first resolved to a chunk, then to a group of components and
// a row. For an object of several groups, the operation is narrowed to that group, the borrowed
// builder works in offsets relative to the chunk, and the stripes it returns are then shifted back
// to object-wide positions. The mirror mark set at creation later decides which graphs are built.
// The swapped header and view live in the operation's own grp_vars, so they must be restored
// before each return.
typedef orv_uint64_t u64;
constexpr orv_mem_pool_id_t R5_STRIPE_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint32_t R5_STRIPE_SET = ORV_SAM_TRACE_SET_RAID_MACHINES;

// The assert matters because the layouts share a union in the header: on a swapped-in group or
// mirror header this would read another layout's fields. Callers therefore keep the object's own
// header at hand.
const orv_agg_grp_raid5_left_header_t &r5_stripe_grp(const orv_agg_layout_hdr_t *hdr)
{
    ORV_ASSERT(hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT);
    return hdr->hdr.grp_raid5_left;
}

/* The operation's header and component view, put back on every return. */
struct borrowed_view {
    orv_sam_raid_op_t *op;
    orv_agg_layout_hdr_t *hdr;
    orv_agg_comp_obj_a *comps;
    // The pointers are saved before anything is swapped, so the saved header stays the object's
    // own even while the operation points at a borrowed one.
    explicit borrowed_view(orv_sam_raid_op_t *o) : op(o), hdr(o->layout_hdr), comps(o->comp_a)
    {
        // The borrowed header and component view are stored here, so only one view may be alive
        // per operation. A second one would wipe the header the operation is using and then save
        // that borrowed pointer as the original.
        memset((void *)&o->grp_vars, 0, sizeof o->grp_vars);
    }
    ~borrowed_view()
    {
        op->layout_hdr = hdr;
        op->comp_a = comps;
    }
    borrowed_view(const borrowed_view &) = delete;
    borrowed_view &operator=(const borrowed_view &) = delete;

    // Derives the group header from the saved object header, so it gives the same result whichever
    // header is installed at the time.
    void install_group_header() { orv_sam_raid_grp_raid5_get_rg_layout_hdr(hdr, &use_header()); }
    void install_mirror_header()
    {
        orv_agg_layout_hdr_t &h = use_header();
        h.type = ORV_AGG_TYPE_RAID1;
        h.hdr.raid1.num_comps = 2;
    }
    /* Group g's components, as far as they exist: only the first group
     * grows; a later one the map does not hold whole has none (the range
     * lies beyond the created components: 1776). */
    orv_status_t narrow_to_group(orv_uint16_t g)
    {
        const orv_uint16_t w = r5_stripe_grp(hdr).rg_width;
        // With a width of 5 and 10 components, group 1 needs 2 * 5 = 10 and passes, while group 2
        // needs 15 and is refused. Group 0 skips the test because it may still be partly created.
        if (g != 0 && ((size_t)g + 1) * w > comps->size)
            return ORV_E_SAM_COMP_NOT_CREATED;
        orv_agg_comp_obj_a &v = op->grp_vars.group_comps;
        v.size = comps->size < w ? comps->size : w;
        // The view points into the object's component array without copying it, so it is valid
        // only as long as that array is, and changes made through it reach the object.
        v.data = comps->data + (size_t)g * w;
        op->comp_a = &v;
        return ORV_OK;
    }

private:
    orv_agg_layout_hdr_t &use_header()
    {
        orv_agg_layout_hdr_t &h = op->grp_vars.group_hdr;
        // Both installers reuse this one header, so the later call replaces the earlier one.
        // Clearing it first keeps fields of the previous layout from showing through.
        memset((void *)&h, 0, sizeof h);
        op->layout_hdr = &h;
        return h;
    }
};

/* Calls f once for every unit of the stripe, the parity among them. */
template <typename F> void each_unit(orv_sam_raid_stripe_t *stripe, F f)
{
    // The parity unit may or may not be linked into stripe_units. Tracking whether it was met
    // keeps f from running twice on it, which would, for example, add the row offset twice.
    bool parity_listed = false;
    for (orv_sam_raid_stripe_unit_t *u = stripe->stripe_units; u != nullptr; u = u->next) {
        f(u);
        parity_listed = parity_listed || u == stripe->parity_units;
    }
    if (stripe->parity_units != nullptr && !parity_listed)
        f(stripe->parity_units);
}

void flag_mirror(orv_sam_raid_stripe_t *stripes)
{
    for (orv_sam_raid_stripe_t *s = stripes; s != nullptr; s = s->next)
        s->mirror = 1;
}

/* The group's stripes moved to the object: the global stripe index and
 * its lock, the row's component offsets, the group's components. */
void place_in_row(const orv_agg_layout_hdr_t *hdr, orv_uint64_t rg_index, orv_uint64_t row, orv_uint64_t global,
                  orv_sam_raid_stripe_t *stripes)
{
    const orv_agg_grp_raid5_left_header_t &h = r5_stripe_grp(hdr);
    // With 4 stripes per chunk and a 64 KiB unit, row 2 starts 2 * 4 * 64 KiB = 512 KiB into each
    // component. The 64-bit row comes first, so the whole product is computed in 64 bits.
    const u64 row_start = row * h.rg_depth * h.stripe_unit;
    for (orv_sam_raid_stripe_t *s = stripes; s != nullptr; s = s->next) {
        s->stripe_index = global;
        // The lock is taken on the object-wide stripe number, since chunk-relative numbers repeat
        // in each chunk and would make unrelated stripes contend.
        s->lock_offset = global;
        s->lock_length = 1;
        s->lock_params_valid = 1;
        each_unit(s, [&](orv_sam_raid_stripe_unit_t *u) { u->comp_offset += row_start; });
        orv_sam_raid_grp_raid5_adjust_map_index(hdr, rg_index, s);
    }
}

/* A read may go on to the end of the group's row on each component. */
void ask_prefetch(const orv_agg_grp_raid5_left_header_t &h, orv_sam_raid_stripe_t *stripes)
{
    const u64 row_height = (u64)h.stripe_unit * h.rg_depth;
    for (orv_sam_raid_stripe_t *s = stripes; s != nullptr; s = s->next)
        each_unit(s, [&](orv_sam_raid_stripe_unit_t *u) {
            if (u->comp_length == 0)
                return;
            if (h.rg_width == 2) {
                u->prefetch_extra = 0xFFFFFFFFu;
            } else {
                // With a 256 KiB row, a unit ending at 320 KiB lies 64 KiB into its row and may
                // read 192 KiB more. One ending exactly on a row boundary gets no extra, though
                // its prefetch flag is still set.
                const u64 x = (u->comp_offset + u->comp_length) % row_height;
                u->prefetch_extra = x == 0 ? 0 : row_height - x;
            }
            u->prefetch = 1;
        });
}

/* data followed by more: the entries are the engine's own copies. */
orv_sg_entry_t *append(orv_sg_entry_t *data, orv_sg_entry_t *more)
{
    if (data == nullptr)
        return more;
    // The walk finds the tail because the entries are singly linked; the joined list keeps data's
    // head, so the order of the bytes is preserved.
    orv_sg_entry_t *e = data;
    while (e->next != nullptr)
        e = e->next;
    e->next = more;
    return data;
}

orv_uint64_t read_offset(const orv_sam_packed_args_t *packed)
{
    return packed->args != nullptr ? static_cast<const orv_sam_read_args_t *>(packed->args)->offset : 0;
}

} // namespace

orv_status_t orv_sam_raid_grp_raid5_select_stripe_creation(orv_sam_raid_op_t *raid_op,
                                                           orv_sam_raid_stripe_builder_t *builder)
{
    return orv_sam_raid_select_stripe_builder(raid_op, orv_sam_raid_grp_raid5_stripe_create, orv_sam_raid_grp_raid5_set_length_stripe_create, builder);
}

orv_status_t orv_sam_raid_grp_raid5_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                  orv_sg_entry_t *data, orv_uint64_t *length, orv_uint64_t *offset,
                                                  orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out)
{
    borrowed_view view(raid_op);
    // From here on raid_op->layout_hdr may be a borrowed header, so object-wide arithmetic must
    // use hdr and h, which keep referring to the object's layout.
    const orv_agg_layout_hdr_t *hdr = view.hdr;
    const orv_agg_grp_raid5_left_header_t &h = r5_stripe_grp(hdr);
    const u64 global = orv_sam_raid_grp_raid5_get_stripe_index(hdr, *offset);
    orv_status_t st;
    // A two-component object is one mirror as a whole, so the caller's index, offset and length
    // pass through unchanged and no row placement follows.
    if (h.num_comps == 2) {
        view.install_mirror_header();
        if ((st = orv_sam_raid_raid1_stripe_create(raid_op, stripe_index, data, length, offset, rest, out)) == ORV_OK)
            flag_mirror(*out);
        return st;
    }
    // With a single group, chunk offsets and object offsets coincide, so the RAID 5 builder can
    // advance the caller's offset, length and rest directly.
    if (!orv_sam_raid_grp_raid5_is_multi_group(hdr)) {
        view.install_group_header();
        return orv_sam_raid_raid5_stripe_create(raid_op, stripe_index, data, length, offset, rest, out);
    }
    u64 r, x;
    if ((st = orv_sam_raid_grp_raid5_v_to_rg_offset(hdr, *offset, &r, &x)) != ORV_OK)
        return st;
    orv_uint16_t g;
    u64 row;
    // r counts chunks across the whole object; g picks the group of components holding this one
    // and row its depth within them.
    orv_sam_raid_grp_raid5_rg_to_cg_index(hdr, r, &g, &row);
    if ((st = view.narrow_to_group(g)) != ORV_OK)
        return st;
    view.install_group_header();
    /* The chunk's part of the request. */
    const u64 E = (u64)h.stripe_unit * h.rg_depth * (h.rg_width - 1);
    orv_sg_entry_t *chunk = nullptr, *beyond = nullptr;
    u64 taken = 0, chunk_length = 0, before = 0;
    if (data != nullptr) {
        orv_sg_entry_t *last;
        if ((st = orv_sam_raid_get_next_sg_entry(data, E - x, raid_op->op_shutdown_list, &taken, &chunk, &last,
                                                 &beyond)) != ORV_OK)
            return st;
        chunk_length = length != nullptr ? *length : 0;
    } else if (length != nullptr) {
        chunk_length = E - x < *length ? E - x : *length;
    }
    before = chunk_length;
    // Removes the stripes of all earlier chunks: with depth 4, global stripe 14 in chunk 3 is
    // local stripe 14 - 12 = 2.
    const u64 local = global - (u64)h.rg_depth * r;
    u64 cursor = x;
    orv_sg_entry_t *chunk_rest = nullptr;
    // A group of two has one data unit and one parity unit, and the XOR of a single unit is that
    // unit itself, so it is handled as a mirror. The mirror header replaces the group header
    // installed above.
    if (raid_op->comp_a->size < 3) {
        view.install_mirror_header();
        if ((st = orv_sam_raid_raid1_stripe_create(raid_op, local, chunk, &chunk_length, &cursor, &chunk_rest,
                                                   out)) == ORV_OK)
            flag_mirror(*out);
    } else {
        st = orv_sam_raid_raid5_stripe_create(raid_op, local, chunk, &chunk_length, &cursor, &chunk_rest, out);
    }
    if (st != ORV_OK)
        return st;
    if (data != nullptr && orv_sam_trace_on(R5_STRIPE_SET)) /* the rest is measured only for the record */
        orv_sam_trace_64(R5_STRIPE_SET, ORV_SAM_TRACE_MSG_SAM__RAID_GROUP_STRIPE_STRIPE_CREATE,
                         raid_op->packed_args->seqnum, x, taken, r, orv_sg_measure_buffer(beyond));
    // Must follow the builder, whose stripes still carry chunk-relative positions. The offset is
    // rebuilt the same way, as r whole chunks plus the cursor the builder advanced.
    place_in_row(hdr, r, row, global, *out);
    *offset = r * E + cursor;
    *rest = append(chunk_rest, beyond);
    // Only what the builder consumed is deducted: if 300 KiB were offered and 44 KiB are left, the
    // caller's length drops by 256 KiB.
    if (data == nullptr && length != nullptr)
        *length -= before - chunk_length;
    /* A degraded read rebuilds through second ranges, which read no more. */
    if (raid_op->packed_args->stor_op == ORV_SAM_OP_READ && raid_op->degraded == 0)
        ask_prefetch(h, *out);
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raid5_set_length_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                             orv_sg_entry_t *data, orv_uint64_t *length,
                                                             orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                             orv_sam_raid_stripe_t **out)
{
    borrowed_view view(raid_op);
    const orv_agg_layout_hdr_t *hdr = view.hdr;
    const orv_agg_grp_raid5_left_header_t &h = r5_stripe_grp(hdr);
    orv_status_t st;
    if (!orv_sam_raid_grp_raid5_is_multi_group(hdr)) {
        view.install_group_header();
        st = orv_sam_raid_raid5_set_length_stripe_create(raid_op, stripe_index, data, length, offset, rest, out);
        *length = 0;
        return st;
    }
    u64 q, t;
    orv_sam_raid_grp_raid5_v_to_rg_length(hdr, *length, &q, &t);
    const u64 S = (u64)h.stripe_unit * (h.rg_width - 1);
    /* An empty object ends in the first stripe of the first chunk. */
    const u64 local = t != 0 ? (t - 1) / S : 0;
    orv_uint16_t g;
    u64 row;
    orv_sam_raid_grp_raid5_rg_to_cg_index(hdr, q, &g, &row);
    if ((st = view.narrow_to_group(g)) != ORV_OK) {
        *length = 0;
        return st;
    }
    view.install_group_header();
    // The builder gets a copy of the chunk-relative end, so the caller's object-wide length is
    // never mixed with it and is simply cleared on each return.
    u64 in_chunk = t;
    if ((st = orv_sam_raid_raid5_set_length_stripe_create(raid_op, local, data, &in_chunk, offset, rest, out)) !=
        ORV_OK) {
        *length = 0;
        return st;
    }
    place_in_row(hdr, q, row, (u64)h.rg_depth * q + local, *out);
    *length = 0; /* a set length is one pass */
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raid5_select_dag_creation(orv_sam_raid_op_t *raid_op, orv_sam_raid_stripe_t *stripe,
                                                        orv_sam_raid_dag_builder_t *builder)
{
    ORV_ASSERT(raid_op != nullptr && stripe != nullptr && builder != nullptr);
    borrowed_view view(raid_op);
    // Selection runs under the group header, but the object's header is back by the time the
    // caller uses the chosen builder.
    view.install_group_header();
    if (stripe->mirror != 0)
        return orv_sam_raid_raid1_select_dag_creation(raid_op, stripe, builder);
    return orv_sam_raid_raid5_select_dag_creation(raid_op, stripe, builder);
}

orv_status_t orv_sam_raid_grp_raid5_prepare_for_read_verify_parity(orv_sam_packed_args_t *packed)
{
    const orv_agg_layout_hdr_t *hdr = &packed->map_ccaps->full_map.layout_hdr;
    orv_sam_raid_rvp_t *rvp = packed->rvp;
    // Checked before r5_stripe_grp, which would assert on another layout instead of returning a
    // status.
    if (hdr->type != ORV_AGG_TYPE_GRP_RAID5_LEFT || rvp == nullptr)
        return ORV_E_NOT_SUPPORTED;
    const orv_agg_grp_raid5_left_header_t &h = r5_stripe_grp(hdr);
    const u64 u = h.stripe_unit, m = h.num_comps < h.rg_width ? h.num_comps : h.rg_width;
    const u64 S = u * (m - 1), x = (read_offset(packed) + packed->length) % S;
    /* The last stripe's parity as far as the read covers it, a whole unit
     * for every other stripe. */
    u64 size = x > 0 && x < u ? x : u;
    if (rvp->num_stripes > 1)
        size += u * (rvp->num_stripes - 1);
    // buffer_size is a signed 32-bit field, so a larger size could not be recorded and is refused
    // before allocating.
    if (size > 0x7fffffffull)
        return ORV_E_NOMEM;
    rvp->buffer = orv_malloc_zero(size, R5_STRIPE_POOL);
    if (rvp->buffer == nullptr)
        return ORV_E_NOMEM;
    rvp->buffer_pos = static_cast<char *>(rvp->buffer);
    rvp->buffer_size = (orv_int32_t)size;
    orv_sam_trace_64(R5_STRIPE_SET, ORV_SAM_TRACE_MSG_SAM__RAID_GROUP_PREP_READ_VERIFY_PARITY, packed->seqnum,
                     read_offset(packed), packed->length, size);
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raid5_complete_read_verify_parity(orv_sam_packed_args_t *packed, orv_status_t status)
{
    const orv_agg_grp_raid5_left_header_t &h = r5_stripe_grp(&packed->map_ccaps->full_map.layout_hdr);
    // The incoming status goes on to the chosen comparison, and the comparison's own result is
    // what the caller gets; both are traced.
    const orv_status_t st = h.num_comps == 2 || h.rg_width == 2
                                ? orv_sam_raid_raid1_complete_read_verify_parity(packed, status)
                                : orv_sam_raid_raid5_complete_read_verify_parity(packed, status);
    orv_sam_trace_64(R5_STRIPE_SET, ORV_SAM_TRACE_MSG_SAM__RAID_GROUP_COMPLETE_RVP, packed->seqnum, (u64)status,
                     (u64)st);
    return st;
}
