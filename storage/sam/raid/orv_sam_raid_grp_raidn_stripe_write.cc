/* Grouped RAID-N write, verify-parity and set-length stripes (see
 * orv_sam_raid_grp_raidn_stripe_write.h). */
#include "storage/sam/raid/orv_sam_raid_grp_raidn_stripe_write.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "storage/sam/orv_sam.h"
#include "storage/sam/raid/orv_sam_raid_grp_raidn.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"

namespace {

typedef orv_uint64_t u64;
typedef orv_sam_raid_stripe_unit_t unit_t;
/* Work buffers start where the caller's data does modulo this. */
constexpr orv_uint32_t ALIGNMENT = 128;

const orv_agg_grp_raidn_left_header_t &stripe_write_raidn(const orv_sam_raid_op_t *raid_op)
{
    ORV_ASSERT(raid_op->layout_hdr->type == ORV_AGG_TYPE_GRP_RAIDN_LEFT);
    return raid_op->layout_hdr->hdr.grp_raidn_left;
}

u64 list_bytes(const orv_sg_entry_t *list)
{
    u64 n = 0;
    for (; list != nullptr; list = list->next)
        n += list->chunk_size;
    return n;
}

/* Where stripe a of a group lies, with c components present: the group
 * (base), its width W, its row and the local stripe t; H is the data units
 * per chunk when the object spans several groups (0 for one group, whose
 * rotation never restarts). */
struct place {
    u64 u, d, F, W, D, S, base, row, t, H;
    u64 rotation() const { return D * t % W; }
    u64 unit_start() const { return row * u * d + u * t; }
    /* The object component of group position p. */
    orv_uint16_t comp(u64 p) const { return (orv_uint16_t)(p % W + base); }
    orv_uint16_t coding_comp(u64 k) const { return (orv_uint16_t)((D + rotation()) % W + k) % W + base; }
};

orv_status_t locate(const orv_agg_grp_raidn_left_header_t &h, u64 c, u64 a, place *p)
{
    p->u = h.stripe_unit;
    p->d = h.rg_depth;
    p->F = h.max_faults;
    if (h.rg_width < c) {
        const u64 G = c / h.rg_width, chunk = a / h.rg_depth;
        p->W = h.rg_width;
        p->base = chunk % G * h.rg_width;
        p->row = chunk / G;
        p->t = a % h.rg_depth;
        p->H = (h.rg_width - p->F) * h.rg_depth;
    } else {
        p->W = c;
        p->base = p->row = p->H = 0;
        p->t = a;
    }
    if (p->W <= p->F || p->u == 0 || p->d == 0)
        return ORV_E_SAM_INVALID_MAP;
    p->D = p->W - p->F;
    p->S = p->D * p->u;
    return ORV_OK;
}

/* The fields every stripe of one group stripe carries. */
void fill_common(orv_sam_raid_stripe_t *s, const place &p, u64 a)
{
    s->stripe_index = a;
    s->lock_offset = a;
    s->lock_length = 1;
    s->lock_params_valid = 1;
    s->first_comp_index = (orv_uint16_t)p.base;
    s->stripe_width = (orv_uint16_t)p.W;
    s->rotation = (orv_uint16_t)p.rotation();
}

/* Appends units to a chain. */
struct chain {
    unit_t **tail;
    explicit chain(unit_t **head) : tail(head) {}
    void add(unit_t *u)
    {
        *tail = u;
        tail = &u->next;
    }
};

/* A unit with `length` bytes cut from *data (*data moves past them). */
orv_status_t data_unit(orv_sam_raid_op_t *op, u64 a, orv_uint16_t comp, u64 offset, u64 length, orv_sg_entry_t **data,
                       unit_t **out)
{
    orv_sg_entry_t *rest = nullptr;
    orv_status_t st = orv_sam_raid_stripe_unit_create(op, a, comp, (orv_uint32_t)length, *data, &rest, out);
    if (st != ORV_OK)
        return st;
    (*out)->comp_offset = offset;
    *data = rest;
    return ORV_OK;
}

const void *skewed(const void *p, u64 by) { return p == nullptr ? nullptr : static_cast<const char *>(p) + by; }

/* A unit whose first range is a work buffer of its own. */
orv_status_t work_unit(orv_sam_raid_op_t *op, u64 a, orv_uint16_t comp, u64 offset, u64 length, const void *align_to,
                       unit_t **out)
{
    orv_status_t st = orv_sam_raid_stripe_unit_create(op, a, comp, 0, nullptr, nullptr, out);
    if (st != ORV_OK)
        return st;
    unit_t *u = *out;
    u->comp_offset = offset;
    u->comp_length = (orv_uint32_t)length;
    if ((st = orv_sam_raid_get_sg_with_aligned_buffer(op, op->op_shutdown_list, (orv_uint32_t)length, ALIGNMENT,
                                                      align_to, &u->sg_entry)) != ORV_OK)
        return st;
    u->place_holder_for_last_entry = &u->sg_entry->next;
    return ORV_OK;
}

/* The unit's second range read back into a work buffer. */
orv_status_t second_range(orv_sam_raid_op_t *op, unit_t *u, u64 offset, u64 length, const void *align_to)
{
    u->offset_two = offset;
    u->length_two = (orv_uint32_t)length;
    return orv_sam_raid_get_sg_with_aligned_buffer(op, op->op_shutdown_list, (orv_uint32_t)length,
                                                   align_to != nullptr ? ALIGNMENT : 0, align_to, &u->sg_entry_two);
}

const void *first_buffer(const unit_t *u) { return u->sg_entry != nullptr ? u->sg_entry->buffer : nullptr; }

/* Every copy of a replicated group takes the same bytes: the list is cut
 * once and shared by the units. */
orv_status_t replicated_write(orv_sam_raid_op_t *op, const orv_agg_grp_raidn_left_header_t &h, orv_sg_entry_t *data,
                              u64 *offset, orv_sg_entry_t **rest, orv_sam_raid_stripe_t *s)
{
    const u64 u = h.stripe_unit, w = h.rg_width, E1 = (u64)h.rg_depth * u, v = *offset;
    if (E1 == 0 || w == 0)
        return ORV_E_SAM_INVALID_MAP;
    const u64 x = v % E1, left = list_bytes(data);
    const u64 part = left < E1 - x ? left : E1 - x;
    const u64 G = h.num_comps / w != 0 ? h.num_comps / w : 1, chunk = v / E1;
    const u64 g = chunk % G, row = chunk / G;
    /* A group the map does not hold cannot be written. */
    if ((g + 1) * w > op->comp_a->size)
        return ORV_E_SAM_INVALID_MAP;
    orv_sg_entry_t *cut, *last;
    u64 taken;
    orv_status_t st = orv_sam_raid_get_next_sg_entry(data, part, op->op_shutdown_list, &taken, &cut, &last, rest);
    if (st != ORV_OK)
        return st;
    s->dag_type = ORV_SAM_RAID_DAG_RAID1_NON_REDUNDANT_WRITE;
    s->stripe_index = v / u;
    s->first_offset = v;
    s->last_offset = v + part - 1;
    s->total_stripe_unit_number = s->num_data_units = (orv_uint16_t)w;
    s->lock_offset = s->stripe_index;
    s->lock_length = (v + part - 1) / u - s->stripe_index + 1;
    s->lock_params_valid = 1;
    s->first_comp_index = (orv_uint16_t)(g * w);
    s->stripe_width = (orv_uint16_t)w;
    chain units(&s->stripe_units);
    for (u64 i = g * w; i < (g + 1) * w; i++) {
        unit_t *unit;
        if ((st = orv_sam_raid_stripe_unit_create(op, s->stripe_index, (orv_uint16_t)i, 0, nullptr, nullptr, &unit)) !=
            ORV_OK)
            return st;
        unit->comp_offset = E1 * row + x;
        unit->comp_length = (orv_uint32_t)taken;
        unit->sg_entry = cut;
        units.add(unit);
    }
    *offset = v + taken;
    return ORV_OK;
}

/* The coding units of a write: each over [offset, offset + length) with a
 * work buffer for the new coding (and one for the old with `old`). */
orv_status_t coding_units(orv_sam_raid_op_t *op, const place &p, u64 a, u64 offset, u64 length, bool old,
                          orv_sam_raid_stripe_t *s)
{
    chain coding(&s->parity_units);
    for (u64 k = 0; k < p.F; k++) {
        unit_t *unit;
        orv_status_t st = work_unit(op, a, p.coding_comp(k), offset, length, s->aligned_data, &unit);
        if (st == ORV_OK && old)
            st = second_range(op, unit, offset, length, s->aligned_data);
        if (st != ORV_OK)
            return st;
        coding.add(unit);
    }
    return ORV_OK;
}

/* All D data units written whole: the coding comes from the new data
 * alone. Later full stripes of a pass are delayed once one is. */
orv_status_t full_write(orv_sam_raid_op_t *op, const place &p, u64 a, u64 u0, u64 given, orv_sg_entry_t **data,
                        orv_sam_raid_stripe_t *s)
{
    orv_sam_raid_stripe_list_t *list = op->stripe_list;
    const bool delayed = (list != nullptr && list->delayed_full_write != 0) || given >= 2 * p.S;
    if (delayed && list != nullptr)
        list->delayed_full_write = 1;
    s->dag_type = delayed ? ORV_SAM_RAID_DAG_RAIDN_DELAYED_FULL_WRITE : ORV_SAM_RAID_DAG_RAIDN_IMMEDIATE_FULL_WRITE;
    s->total_stripe_unit_number = (orv_uint16_t)p.W;
    s->num_data_units = (orv_uint16_t)p.D;
    chain units(&s->stripe_units);
    for (u64 j = 0; j < p.D; j++) {
        unit_t *unit;
        orv_status_t st = data_unit(op, a, p.comp(u0 + j), p.unit_start(), p.u, data, &unit);
        if (st != ORV_OK)
            return st;
        units.add(unit);
    }
    s->aligned_data = const_cast<void *>(first_buffer(s->stripe_units));
    return coding_units(op, p, a, p.unit_start(), p.u, false, s);
}

/* Part of the stripe written, the coding computed from the whole new
 * stripe: the data units left untouched are read. */
orv_status_t large_write(orv_sam_raid_op_t *op, const place &p, u64 a, u64 v, u64 part, u64 u0, u64 u1,
                         orv_sg_entry_t **data, orv_sam_raid_stripe_t *s)
{
    const u64 nt = u1 - u0 + 1, in_unit = v % p.u, Bs = p.unit_start(), B = Bs + (nt == 1 ? in_unit : 0);
    s->dag_type = ORV_SAM_RAID_DAG_RAIDN_LARGE_WRITE;
    s->total_stripe_unit_number = (orv_uint16_t)p.W;
    s->num_data_units = (orv_uint16_t)nt;
    chain units(&s->stripe_units);
    u64 left = part;
    unit_t *last_touched = nullptr;
    for (u64 j = 0; j < p.D; j++) {
        const u64 V = p.D * p.t + j;
        unit_t *unit;
        orv_status_t st;
        if (V < u0 || V > u1) {
            if ((st = orv_sam_raid_stripe_unit_create(op, a, p.comp(V), 0, nullptr, nullptr, &unit)) != ORV_OK)
                return st;
            unit->comp_offset = B;
            unit->offset_two = B;
            unit->length_two = (orv_uint32_t)(nt < 2 ? part : p.u);
        } else {
            const bool first = V == u0;
            const u64 off = first && nt > 1 ? B + in_unit : B;
            const u64 room = first && nt > 1 ? p.u - in_unit : p.u;
            const u64 len = nt == 1 ? part : left < room ? left : room;
            if ((st = data_unit(op, a, p.comp(V), off, len, data, &unit)) != ORV_OK)
                return st;
            left -= unit->comp_length;
            if (V == u1)
                last_touched = unit;
            /* The rest of a partly written unit is read for the encode. */
            if (nt > 1 && unit->comp_length < p.u) {
                unit->offset_two = first ? Bs : Bs + unit->comp_length;
                unit->length_two = (orv_uint32_t)(p.u - unit->comp_length);
            }
        }
        units.add(unit);
    }
    ORV_ASSERT(last_touched != nullptr);
    s->aligned_data = const_cast<void *>(first_buffer(last_touched));
    for (unit_t *unit = s->stripe_units; unit != nullptr; unit = unit->next) {
        if (unit->length_two == 0)
            continue;
        const void *align = unit == last_touched ? skewed(s->aligned_data, unit->comp_length) : s->aligned_data;
        const orv_status_t st = orv_sam_raid_get_sg_with_aligned_buffer(op, op->op_shutdown_list, unit->length_two,
                                                                        ALIGNMENT, align, &unit->sg_entry_two);
        if (st != ORV_OK)
            return st;
    }
    return coding_units(op, p, a, B, nt > 1 ? p.u : part, false, s);
}

/* Few units written: their old contents and the old coding are read and
 * the coding updated by the difference. */
orv_status_t small_write(orv_sam_raid_op_t *op, const place &p, u64 a, u64 v, u64 part, u64 u0, u64 u1,
                         orv_sg_entry_t **data, orv_sam_raid_stripe_t *s)
{
    const u64 nt = u1 - u0 + 1, Bs = p.unit_start();
    s->dag_type = ORV_SAM_RAID_DAG_RAIDN_SMALL_WRITE;
    s->total_stripe_unit_number = (orv_uint16_t)nt;
    s->num_data_units = (orv_uint16_t)(nt + p.F);
    chain units(&s->stripe_units);
    u64 left = part, in_unit = v % p.u;
    unit_t *unit = nullptr;
    for (u64 j = 0; j < nt; j++) {
        const u64 len = left < p.u - in_unit ? left : p.u - in_unit;
        orv_status_t st = data_unit(op, a, p.comp(u0 + j), Bs + in_unit, len, data, &unit);
        if (st == ORV_OK)
            st = second_range(op, unit, unit->comp_offset, unit->comp_length, first_buffer(unit));
        if (st != ORV_OK)
            return st;
        units.add(unit);
        left -= unit->comp_length;
        in_unit = 0;
    }
    s->aligned_data = const_cast<void *>(first_buffer(unit));
    const unit_t *only = s->stripe_units;
    return nt == 1 ? coding_units(op, p, a, only->comp_offset, only->comp_length, true, s)
                   : coding_units(op, p, a, Bs, p.u, true, s);
}

/* Whether the verify request names the device of one of the stripe's units. */
bool names_a_unit(const orv_sam_verify_parity_args_t *vp, const orv_sam_raid_stripe_t *s)
{
    if (vp->comp_dev_ids == nullptr)
        return false;
    for (const unit_t *chain_head : {s->stripe_units, s->parity_units})
        for (const unit_t *u = chain_head; u != nullptr; u = u->next)
            for (orv_uint16_t i = 0; i < vp->comp_count; i++)
                if (u->comp_obj != nullptr && u->comp_obj->dev_id == vp->comp_dev_ids[i])
                    return true;
    return false;
}

} // namespace

orv_status_t orv_sam_raid_grp_raidn_write_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                        orv_sg_entry_t *data, orv_uint64_t *, orv_uint64_t *offset,
                                                        orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out)
{
    if (raid_op == nullptr || offset == nullptr || rest == nullptr || out == nullptr || data == nullptr)
        return ORV_E_INVAL;
    *out = nullptr;
    const orv_agg_grp_raidn_left_header_t &h = stripe_write_raidn(raid_op);
    if (h.encoding != ORV_SAM_RAID_GRP_RAIDN_ENCODING_RS)
        return ORV_E_SAM_BAD_ENCODING;
    orv_sam_raid_stripe_t *s;
    orv_status_t st = orv_sam_raid_get_stripe(&s, raid_op->op_shutdown_list);
    if (st != ORV_OK)
        return st;
    if (h.rg_width == (orv_uint16_t)(h.max_faults + 1)) {
        if ((st = replicated_write(raid_op, h, data, offset, rest, s)) == ORV_OK)
            *out = s;
        return st;
    }
    place p;
    if ((st = locate(h, raid_op->comp_a->size, stripe_index, &p)) != ORV_OK)
        return st;
    const u64 v = *offset, given = list_bytes(data);
    const u64 part = given < p.S - v % p.S ? given : p.S - v % p.S;
    if (part == 0)
        return ORV_E_INVAL;
    u64 u0 = v / p.u, u1 = (v + part - 1) / p.u;
    if (p.H != 0) {
        u0 %= p.H;
        u1 %= p.H;
    }
    const u64 nt = u1 - u0 + 1;
    /* Touching more than half of what the coding does not cover makes
     * reading the rest cheaper than reading the old contents back. */
    const bool whole = p.D < p.F || (p.D - p.F) / 2 < nt;
    fill_common(s, p, stripe_index);
    s->first_offset = v;
    s->last_offset = v + part - 1;
    orv_sg_entry_t *left = data;
    if (whole && part == p.S)
        st = full_write(raid_op, p, stripe_index, u0, given, &left, s);
    else if (whole)
        st = large_write(raid_op, p, stripe_index, v, part, u0, u1, &left, s);
    else
        st = small_write(raid_op, p, stripe_index, v, part, u0, u1, &left, s);
    if (st != ORV_OK)
        return st;
    *offset = v + part;
    *rest = left;
    *out = s;
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raidn_verify_parity_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                                                orv_sg_entry_t *, orv_uint64_t *length,
                                                                orv_uint64_t *offset, orv_sg_entry_t **rest,
                                                                orv_sam_raid_stripe_t **out)
{
    if (raid_op == nullptr || length == nullptr || offset == nullptr || out == nullptr)
        return ORV_E_INVAL;
    *out = nullptr;
    if (rest != nullptr)
        *rest = nullptr;
    const orv_agg_grp_raidn_left_header_t &h = stripe_write_raidn(raid_op);
    if (h.encoding != ORV_SAM_RAID_GRP_RAIDN_ENCODING_RS)
        return ORV_E_SAM_BAD_ENCODING;
    const u64 c = raid_op->comp_a->size;
    place p;
    orv_status_t st = locate(h, c, stripe_index, &p);
    if (st != ORV_OK)
        return st;
    /* A partial object holds its first group's first stripe (growing
     * first group) or its first row of chunks. */
    if (c != h.num_comps) {
        const u64 groups = c / (h.rg_width < c ? h.rg_width : c);
        const u64 limit = c < h.rg_width && h.rg_width < h.num_comps ? 0 : (u64)h.rg_depth * groups - 1;
        if (stripe_index > limit) {
            *offset += *length;
            *length = 0;
            return ORV_OK;
        }
    }
    orv_sam_raid_stripe_t *s;
    if ((st = orv_sam_raid_get_stripe(&s, raid_op->op_shutdown_list)) != ORV_OK)
        return st;
    const auto *vp = static_cast<const orv_sam_verify_parity_args_t *>(raid_op->packed_args->args);
    const orv_uint8_t mode = vp != nullptr ? vp->mode : 0;
    s->dag_type = mode != 0 ? ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY : ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION;
    fill_common(s, p, stripe_index);
    s->first_offset = stripe_index * p.S;
    s->last_offset = stripe_index * p.S + p.S - 1;
    s->total_stripe_unit_number = (orv_uint16_t)p.W;
    s->num_data_units = (orv_uint16_t)p.D;
    chain data_units(&s->stripe_units), coding(&s->parity_units);
    for (u64 i = 0; i < p.W; i++) {
        unit_t *unit;
        if ((st = orv_sam_raid_stripe_unit_create(raid_op, stripe_index, p.comp(i + p.rotation()), 0, nullptr, nullptr,
                                                  &unit)) != ORV_OK ||
            (st = second_range(raid_op, unit, p.unit_start(), p.u, nullptr)) != ORV_OK)
            return st;
        unit->comp_offset = p.unit_start();
        (i < p.D ? data_units : coding).add(unit);
    }
    if (mode == 1 && !names_a_unit(vp, s))
        s->dag_type = ORV_SAM_RAID_DAG_RAIDN_VERIFY_PARITY_NO_CORRECTION;
    const u64 end = s->last_offset + 1;
    if (*offset + *length > end && end > *offset) {
        *length -= end - *offset;
        *offset = end;
    } else {
        *offset += *length;
        *length = 0;
    }
    *out = s;
    return ORV_OK;
}

orv_status_t orv_sam_raid_grp_raidn_set_length_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t,
                                                             orv_sg_entry_t *, orv_uint64_t *length, orv_uint64_t *,
                                                             orv_sg_entry_t **rest,
                                                             orv_sam_raid_stripe_t **out)
{
    if (raid_op == nullptr || length == nullptr || out == nullptr)
        return ORV_E_INVAL;
    *out = nullptr;
    if (rest != nullptr)
        *rest = nullptr;
    const u64 N = *length;
    if (N == 0)
        return ORV_E_INVAL;
    const orv_agg_grp_raidn_left_header_t &h = stripe_write_raidn(raid_op);
    if (h.encoding != ORV_SAM_RAID_GRP_RAIDN_ENCODING_RS)
        return ORV_E_SAM_BAD_ENCODING;
    /* The stripe that holds the new last byte: an end on a stripe
     * boundary belongs to the stripe before it, not to the next one. */
    const u64 c = raid_op->comp_a->size;
    place p;
    orv_status_t st = locate(h, c, 0, &p);
    if (st != ORV_OK)
        return st;
    const u64 a = (N - 1) / p.S;
    if ((st = locate(h, c, a, &p)) != ORV_OK)
        return st;
    u64 q = (N - 1) / p.u;
    if (p.H != 0)
        q %= p.H;
    const u64 last_bytes = (N - 1) % p.u + 1, Bs = p.unit_start();
    orv_sam_raid_stripe_t *s;
    if ((st = orv_sam_raid_get_stripe(&s, raid_op->op_shutdown_list)) != ORV_OK)
        return st;
    s->dag_type = ORV_SAM_RAID_DAG_RAIDN_SET_LENGTH;
    fill_common(s, p, a);
    s->first_offset = s->last_offset = N - 1;
    s->num_data_units = 0;
    chain data_units(&s->stripe_units), coding(&s->parity_units);
    /* The data units that still hold bytes are read back. */
    for (u64 x = p.D * p.t; x <= q; x++) {
        unit_t *unit;
        if ((st = orv_sam_raid_stripe_unit_create(raid_op, a, p.comp(x), 0, nullptr, nullptr, &unit)) != ORV_OK ||
            (st = second_range(raid_op, unit, Bs, x == q ? last_bytes : p.u, nullptr)) != ORV_OK)
            return st;
        unit->comp_offset = Bs;
        data_units.add(unit);
        s->num_data_units++;
    }
    s->total_stripe_unit_number = (orv_uint16_t)(p.F + s->num_data_units);
    /* With one data unit left every coding unit equals it: the coding is
     * written straight from the buffer it is read into. */
    const bool first_only = q == p.D * p.t;
    for (u64 k = 0; k < p.F; k++) {
        unit_t *unit;
        if (first_only) {
            if ((st = orv_sam_raid_stripe_unit_create(raid_op, a, p.coding_comp(k), 0, nullptr, nullptr, &unit)) !=
                ORV_OK)
                return st;
            unit->comp_offset = Bs;
            unit->comp_length = s->stripe_units->length_two;
            unit->sg_entry = s->stripe_units->sg_entry_two;
        } else if ((st = work_unit(raid_op, a, p.coding_comp(k), Bs, p.u, nullptr, &unit)) != ORV_OK) {
            return st;
        }
        coding.add(unit);
    }
    *length = 0;
    *out = s;
    return ORV_OK;
}
