/*
 * Object attributes across components (see orv_sam_attr.h): the caller's
 * common and aggregation groups against the components' shadow group, the
 * getattr from one attribute-storing component and the parallel setattr.
 * The outstanding count, first error, capacity sums and failure entries of
 * a setattr change only under the request's obj_lock.
 */
#include "storage/sam/orv_sam_attr.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_random.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_attr_ops.h"

namespace {

constexpr orv_mem_pool_id_t ATTR_POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint32_t CMDS = ORV_SAM_TRACE_SET_COMMANDS;
constexpr orv_uint32_t MAX_ASC = 4;

/* Common bit -> shadow bit of the attributes a component keeps for the object. */
struct shadow_pair {
    // Both fields are bit positions, not masks, so users shift 1 by them.
    orv_uint32_t common_bit, shadow_bit;
};
// Adding a row here takes effect only if both copy_common_to_shadow and move_shadow have a case
// for its common bit, since neither switch has a default. As an example, common mask 0x88 (bits 3
// and 7) becomes shadow mask 0x11 (bits 0 and 4).
constexpr shadow_pair kShadow[] = {{3, 0}, {4, 1}, {6, 3}, {7, 4}, {9, 5}};

void copy_common_to_shadow(const orv_sm_attr_obj_common_v1_t *c, orv_sm_attr_obj_shadow_v1_t *s, orv_uint32_t bit)
{
    switch (bit) {
    case 3: s->rsrc_length = c->rsrc_length; break;
    case 4: s->rsrc_capacity_used = c->rsrc_capacity_used; break;
    case 6: s->time_create = c->time_create; break;
    case 7: s->time_data_mod = c->time_data_mod; break;
    case 9: s->time_attr_mod = c->time_attr_mod; break;
    }
}

/* Copies shadow -> common for common bit (when copy), then clears the
 * shadow value (when clear). */
void move_shadow(orv_sm_attr_obj_shadow_v1_t *s, orv_sm_attr_obj_common_v1_t *c, orv_uint32_t bit, bool copy,
                 bool clear)
{
    switch (bit) {
    case 3:
        if (copy) c->rsrc_length = s->rsrc_length;
        if (clear) s->rsrc_length = 0;
        break;
    case 4:
        if (copy) c->rsrc_capacity_used = s->rsrc_capacity_used;
        if (clear) s->rsrc_capacity_used = 0;
        break;
    case 6:
        if (copy) c->time_create = s->time_create;
        if (clear) s->time_create = orv_timespec_t{};
        break;
    case 7:
        if (copy) c->time_data_mod = s->time_data_mod;
        if (clear) s->time_data_mod = orv_timespec_t{};
        break;
    case 9:
        if (copy) c->time_attr_mod = s->time_attr_mod;
        if (clear) s->time_attr_mod = orv_timespec_t{};
        break;
    }
}

bool usable(const orv_agg_comp_obj_t &c) { return c.avail_state == ORV_AGG_COMP_STATE_NORMAL; }
bool attr_storing(const orv_agg_comp_obj_t &c) { return (c.comp_flags & ORV_AGG_COMP_FLAG_ATTR_STORING) != 0; }

// Zeroing the slot first matters because orv_sam_slots_alloc hands out the inline slots without
// clearing them. A component beyond the end of the capability array gets a null ccap instead of a
// read past the end.
void fill_slot(orv_sam_packed_args_t *p, orv_sam_comp_slot_t *slot, orv_uint16_t position, orv_uint16_t comp)
{
    memset((void *)slot, 0, sizeof *slot);
    slot->position = position;
    slot->comp_index = comp;
    slot->comp_obj_id = orv_sam_comp_obj_id(p, comp);
    slot->ccap = comp < p->map_ccaps->ccaps.count ? &p->map_ccaps->ccaps.data[comp] : nullptr;
}

} // namespace

// slots_size doubles as the ownership mark: 0 means the slots are the inline array, anything else
// is the byte size of a heap array. When memory runs out, slots is pointed back at the inline
// array, so it is never left null.
orv_status_t orv_sam_slots_alloc(orv_sam_packed_args_t *p, orv_uint32_t count)
{
    p->slot_count = count;
    if (count <= ORV_SAM_INLINE_SLOTS) {
        p->slots = p->inline_slots;
        p->slots_size = 0;
        return ORV_OK;
    }
    size_t bytes = (size_t)count * sizeof(orv_sam_comp_slot_t);
    p->slots = static_cast<orv_sam_comp_slot_t *>(orv_malloc(bytes, ATTR_POOL));
    if (p->slots == nullptr) {
        p->slots = p->inline_slots;
        return ORV_E_NOMEM;
    }
    memset((void *)p->slots, 0, bytes);
    p->slots_size = (orv_uint32_t)bytes;
    return ORV_OK;
}

// The request ends up on its inline slots with size 0, so a second call does nothing harmful. Slot
// contents such as commands and attribute groups are not released here and must be given back
// first.
void orv_sam_slots_free(orv_sam_packed_args_t *p)
{
    if (p->slots_size != 0)
        orv_free(p->slots, p->slots_size, ATTR_POOL);
    p->slots = p->inline_slots;
    p->slots_size = 0;
}

/* ---- conversion ---- */

orv_status_t orv_sam_attr_user_attrset_to_obsd_attrset(const orv_sm_attr_set_t *set, orv_sm_attr_set_t *shadow)
{
    // With nothing to convert, shadow is left untouched and the result is still ORV_OK. The caller
    // therefore has to initialise shadow beforehand, as the setattr engine does, and test
    // shadow.v1 for null afterwards.
    if (set == nullptr || set->type == 0 || set->u.obj.common_vers == 0 || set->u.obj.common.v1 == nullptr)
        return ORV_OK;
    ORV_ASSERT(set->type == ORV_STOR_OBJ_TYPE_OBJ);
    orv_sm_attr_obj_shadow_v1_t *s = nullptr;
    orv_status_t st = orv_sm_attr_obj_shadow_v1_get(&s);
    if (st != ORV_OK)
        return st;
    shadow->type = ORV_STOR_OBJ_TYPE_OBJ;
    // From here the group belongs to the shadow set, and releasing that set releases it. It is
    // attached even if none of the mapped bits turn out to be modified.
    shadow->u.obj.shadow.v1 = s;
    shadow->u.obj.shadow_vers = 1;
    const orv_sm_attr_obj_common_v1_t *c = set->u.obj.common.v1;
    for (const shadow_pair &pr : kShadow)
        if (c->mod_attrs & (1u << pr.common_bit)) {
            copy_common_to_shadow(c, s, pr.common_bit);
            s->mod_attrs |= 1u << pr.shadow_bit;
        }
    // What is being set is also what is present, so the two masks are kept equal.
    s->valid_attrs = s->mod_attrs;
    return ORV_OK;
}

orv_status_t orv_sam_attr_user_attr_spec_to_obsd_attr_spec(orv_sam_packed_args_t *, const orv_sm_attr_spec_t *spec,
                                                           orv_sm_attr_spec_t *out)
{
    // An absent or empty spec leaves out with type 0, which orv_sam_obsd_getattr turns into a null
    // get_attributes. The changes below go into out only: the caller's own spec must keep its
    // original bits, because orv_sam_attr_process_user_attr_set reads them later to decide what to
    // hand back.
    memset(out, 0, sizeof *out);
    if (spec == nullptr || spec->type == 0)
        return ORV_OK;
    *out = *spec;
    if (out->u.obj.agg_max_vers != 0) {
        ORV_ASSERT(out->u.obj.agg != 0);
        /* Type, state and layout come from the map. */
        out->u.obj.agg &= ~0x7u;
        out->u.obj.agg_max_vers = 0;
    }
    if (out->u.obj.common != 0) {
        ORV_ASSERT(out->u.obj.common_max_vers != 0);
        // Components keep some common attributes in their shadow group, so a request for common
        // bits must also ask for the shadow ones. The extra shadow bits are removed from the
        // answer again after the reply.
        return orv_sm_attr_spec_common_to_shadow(out->u.obj.common_max_vers, &out->u.obj.common,
                                                 &out->u.obj.shadow_max_vers, &out->u.obj.shadow);
    }
    return ORV_OK;
}

// Works in place on the set a component filled in: the aggregation group comes from the map, ids
// are turned back to the object's, and shadow values move to the common group. Both spec and set
// must be of type OBJ, unless one is empty, in which case nothing is done.
orv_status_t orv_sam_attr_process_user_attr_set(orv_sam_packed_args_t *p, const orv_sam_map_ccaps_t *map,
                                                const orv_stor_obj_id_t *obj_id, const orv_sm_attr_spec_t *spec,
                                                orv_sm_attr_set_t *set)
{
    // With a request given, its own map and object id replace the arguments, which is why
    // orv_sam_obsd_getattr__results can pass null for both. Without a request, the caller has to
    // supply them.
    if (p != nullptr) {
        map = p->map_ccaps;
        obj_id = &p->obj_id;
    }
    if (spec == nullptr || spec->type == 0 || set == nullptr)
        return ORV_OK;
    ORV_ASSERT(spec->type == ORV_STOR_OBJ_TYPE_OBJ && set->type == ORV_STOR_OBJ_TYPE_OBJ);
    orv_status_t st;
    const orv_stor_attr_spec_obj_t &r = spec->u.obj;
    if (r.agg_max_vers != 0 && r.agg != 0) {
        if (set->u.obj.agg.v1 == nullptr) {
            if ((st = orv_sm_attr_obj_agg_v1_get(&set->u.obj.agg.v1)) != ORV_OK)
                return st;
            set->u.obj.agg_vers = 1;
        }
        orv_sm_attr_obj_agg_v1_t *a = set->u.obj.agg.v1;
        // Only the low three bits are marked valid, because just those have a value in the map.
        // With agg 0x5, for instance, type and layout_info are filled in and avail_state is left
        // alone.
        a->valid_attrs |= r.agg & 0x7u;
        if (r.agg & 0x1)
            a->type = map->full_map.layout_hdr.type;
        if (r.agg & 0x2)
            a->avail_state = map->full_map.map_hdr.avail_state;
        if (r.agg & 0x4)
            a->layout_info = map->full_map.layout_hdr;
    }
    orv_sm_attr_obj_shadow_v1_t *s = set->u.obj.shadow.v1;
    // No shadow group means no component values to move. The aggregation part above comes first
    // because it depends on the map alone.
    if (set->u.obj.shadow_vers == 0 || s == nullptr)
        return ORV_OK;
    // A version of 0 makes the matching mask count as empty, whatever bits it holds.
    const orv_uint32_t C = r.common_max_vers != 0 ? r.common : 0;
    const orv_uint32_t S = r.shadow_max_vers != 0 ? r.shadow : 0;
    if (C != 0) {
        if (set->u.obj.common.v1 == nullptr) {
            if ((st = orv_sm_attr_obj_common_v1_get(&set->u.obj.common.v1)) != ORV_OK)
                return st;
            set->u.obj.common_vers = 1;
        }
        orv_sm_attr_obj_common_v1_t *c = set->u.obj.common.v1;
        // The reply was made by a component, so its device id is replaced by that of the object
        // the caller named. The other parts of info_id stay as returned.
        if ((C & 0x1) && (c->valid_attrs & 0x1))
            c->info_id.dev_id = obj_id->dev_id;
        // An obj_id of 0 in the clone source stands for no source, so the whole id is wiped;
        // filling in a device id there would make it look like a real one.
        if ((C & 0x2) && (c->valid_attrs & 0x2)) {
            if (c->info_clone_src.obj_id != 0)
                c->info_clone_src.dev_id = obj_id->dev_id;
            else
                memset(&c->info_clone_src, 0, sizeof c->info_clone_src);
        }
    }
    orv_sm_attr_obj_common_v1_t *c = set->u.obj.common.v1;
    for (const shadow_pair &pr : kShadow) {
        if (!(s->valid_attrs & (1u << pr.shadow_bit)))
            continue;
        // Copy and clear are decided separately. With C = 0x8, S = 0 and shadow valid bits 0x3,
        // the length is copied to common and both length and used capacity are then cleared from
        // shadow. With S = 0x1 the length would appear in both groups. When c is null, copy is
        // false and move_shadow does not touch it.
        const bool copy = (C & (1u << pr.common_bit)) != 0 && c != nullptr;
        const bool clear = !(S & (1u << pr.shadow_bit));
        move_shadow(s, c, pr.common_bit, copy, clear);
        if (copy)
            c->valid_attrs |= 1u << pr.common_bit;
        if (clear)
            s->valid_attrs &= ~(1u << pr.shadow_bit);
    }
    // The caller asked for no shadow attributes, so the group goes back and the pointer and
    // version are reset, keeping a later release of the set from reaching it twice.
    if (S == 0) {
        (void)orv_sm_attr_obj_shadow_v1_put(s);
        set->u.obj.shadow.v1 = nullptr;
        set->u.obj.shadow_vers = 0;
    }
    return ORV_OK;
}

/* ---- getattr ---- */

orv_status_t orv_sam_obsd_getattr(orv_sam_packed_args_t *p)
{
    const orv_agg_full_map_t &m = p->map_ccaps->full_map;
    // This and the checks that follow come before the slots are allocated, so these early returns
    // have nothing to release.
    if (m.map_hdr.avail_state != 1 && m.map_hdr.avail_state != 2)
        return ORV_E_SAM_BAD_OBJ_STATE;
    // Two counts are needed: slots are made for every attribute-storing component, usable or not,
    // while the usable count only proves that a target exists.
    orv_uint32_t ascs = 0, usable_ascs = 0;
    for (orv_uint32_t i = 0; i < m.components.size; i++)
        if (attr_storing(m.components.data[i])) {
            ascs++;
            usable_ascs += usable(m.components.data[i]) ? 1 : 0;
        }
    if (usable_ascs == 0)
        return ORV_E_SAM_NO_ASC;
    orv_status_t st = orv_sam_slots_alloc(p, ascs);
    if (st != ORV_OK)
        return st;
    orv_uint16_t n = 0;
    // Slots keep the order of the map, so a slot's number is its rank among attribute-storing
    // components. If components 0 and 2 of three store attributes, slot 0 is component 0 and slot
    // 1 is component 2. The preference order below is expressed in these ranks, so skipping
    // unusable ones here would shift it.
    for (orv_uint32_t i = 0; i < m.components.size; i++)
        if (attr_storing(m.components.data[i])) {
            fill_slot(p, &p->slots[n], n, (orv_uint16_t)i);
            n++;
        }
    orv_sam_comp_slot_t *slot = nullptr;
    if (n > MAX_ASC) {
        orv_log(ORV_LOG_WARNING, 2, "orv_sam_obsd_getattr: number of ASCs greater than expected.\n");
        // The loop ends because at least one usable attribute-storing component was counted above.
        // Each draw is independent, so a slot may be drawn more than once.
        do
            slot = &p->slots[orv_random_val(n)];
        while (!usable(m.components.data[slot->comp_index]));
    } else {
        /* The RAID 1 record's preferred order over the slots. */
        static const orv_uint8_t default_order[4] = {0, 1, 2, 3};
        const orv_sam_raid_layout_ops_and_params_t *raid1 = orv_sam_raid_config[ORV_AGG_TYPE_RAID1];
        const orv_uint8_t *order = raid1 != nullptr ? raid1->read_comps : default_order;
        // Takes the first entry that names an existing, usable slot. With order 2, 0, 1, 3, two
        // slots and both usable, entry 2 is skipped as out of range and slot 0 is chosen.
        for (orv_uint32_t k = 0; k < 4 && slot == nullptr; k++)
            if (order[k] < n && usable(m.components.data[p->slots[order[k]].comp_index]))
                slot = &p->slots[order[k]];
        // Runs only if the order named no usable slot. The decrement inside the condition makes k
        // take the values 3, 2, 1, 0.
        for (orv_uint32_t k = 4; slot == nullptr && k-- > 0;)
            if (order[k] < n)
                slot = &p->slots[order[k]];
        if (slot == nullptr)
            slot = &p->slots[0];
    }
    // A getattr sends one command, so it uses the request's own instead of taking one from the
    // freelist; hence no command is returned to the freelist on this path.
    slot->cmd = p->extended_cmd;
    orv_sam_obsd_cmd_t *cmd = slot->cmd;
    orv_obsd_command_t *wd = &cmd->wire_data;
    memset(&wd->cdb.args, 0, sizeof wd->cdb.args);
    memset(&cmd->res, 0, sizeof cmd->res);
    wd->cdb.action_code = ORV_OBSD_GETATTR;
    orv_obsd_getattr_t *a = &wd->cdb.args.getattr;
    (void)orv_sam_access_flags_to_obsd_options(ORV_SAM_OP_GETATTR, p->flags, &a->options);
    orv_sam_trace_oid(CMDS, ORV_SAM_TRACE_MSG_SAM__OBSD_GETATTR, p->seqnum, &slot->comp_obj_id, a->options,
                      slot->position);
    auto *args = static_cast<orv_sam_getattr_args_t *>(p->args);
    auto *res = static_cast<orv_sam_getattr_res_t *>(p->res);
    if ((st = orv_sam_attr_user_attr_spec_to_obsd_attr_spec(p, args->get_attributes, &p->obsd_attr_spec)) !=
        ORV_OK) {
        // No command has been sent yet, so no completion will run and the slots must be released
        // here.
        orv_sam_slots_free(p);
        return st;
    }
    a->obj_id = {slot->comp_obj_id.dev_id, slot->comp_obj_id.grp_id, slot->comp_obj_id.obj_id};
    a->get_attributes = p->obsd_attr_spec.type != 0 ? &p->obsd_attr_spec : nullptr;
    // The component's attributes land directly in the caller's set, which is then converted in
    // place when the result is processed.
    cmd->res.getattr.attributes = res->attributes;
    // Without a caller's callback no completion routine is passed, and the result is handled below
    // once the command returns.
    orv_sam_fill_component_command(p, slot, p->callback != nullptr ? orv_sam_obsd_getattr__cb : nullptr);
    st = orv_sam_obsd_command(wd);
    // The completion callback now owns the request and may already have finished it, so neither p
    // nor the slot may be touched past this point.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    st = orv_sam_obsd_getattr__results(st, &cmd->res.getattr, p, slot);
    // Has to follow the result processing, which still reads slot. A heap array is gone after
    // this.
    orv_sam_slots_free(p);
    st = orv_sam_check_operation_status(p, st);
    // An in-progress status means the operation is not over, so the result is not read for the
    // trace.
    if (st != ORV_E_IN_PROGRESS)
        orv_sam_trace_64(CMDS, ORV_SAM_TRACE_MSG_SAM__OBSD_GETATTR1, p->seqnum, st, res->status);
    return st;
}

// Shared by the synchronous path and the callback. It releases nothing, leaving the slots to
// whichever of the two called it.
orv_status_t orv_sam_obsd_getattr__results(orv_status_t local_status, orv_obsd_getattr_res_t *r,
                                           orv_sam_packed_args_t *p, orv_sam_comp_slot_t *slot)
{
    auto *res = static_cast<orv_sam_getattr_res_t *>(p->res);
    orv_sam_trace_oid(CMDS, ORV_SAM_TRACE_MSG_SAM__OBSD_GETATTR_RESULT, p->seqnum, &slot->comp_obj_id, local_status,
                      r->status);
    if (local_status == ORV_OK && r->status == 0) {
        // When res_buffer is set, the conversion is skipped and the attributes stay as the
        // component returned them.
        if (p->res_buffer == nullptr) {
            auto *args = static_cast<orv_sam_getattr_args_t *>(p->args);
            (void)orv_sam_attr_process_user_attr_set(p, nullptr, nullptr, args->get_attributes, res->attributes);
        }
        res->status = 0;
        return ORV_OK;
    }
    // A problem while preparing the failure report is only logged. The caller still gets the
    // command's own error, the local status taking precedence over the one in the reply.
    orv_status_t st =
        orv_sam_handle_obsd_error(p, local_status, r->status, slot->comp_index, ORV_SAM_OP_GETATTR, 0, 0);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, 2, "orv_sam_obsd_getattr: Could not prepare failure report:  object Id  ~I result ~E \n",
                &slot->comp_obj_id, st);
    res->status = local_status != ORV_OK ? local_status : r->status;
    return res->status;
}

void orv_sam_obsd_getattr__cb(orv_obsd_command_t *, void *packed, void *slotp, orv_status_t local_status)
{
    auto *p = static_cast<orv_sam_packed_args_t *>(packed);
    auto *slot = static_cast<orv_sam_comp_slot_t *>(slotp);
    auto *res = static_cast<orv_sam_getattr_res_t *>(p->res);
    orv_status_t st = orv_sam_obsd_getattr__results(local_status, &slot->cmd->res.getattr, p, slot);
    // Sits between the last use of slot and orv_sam_complete_call, after which p is no longer used
    // here.
    orv_sam_slots_free(p);
    orv_sam_trace_64(CMDS, ORV_SAM_TRACE_MSG_SAM__OBSD_GETATTR_CB1, p->seqnum, local_status, st, res->status);
    orv_sam_complete_call(p, st);
}

/* ---- setattr ---- */

orv_status_t orv_sam_obsd_setattr(orv_sam_packed_args_t *p)
{
    const orv_agg_full_map_t &m = p->map_ccaps->full_map;
    if (m.map_hdr.avail_state != 1 && m.map_hdr.avail_state != 2)
        return ORV_E_SAM_BAD_OBJ_STATE;
    // Component indexes and slot positions are held in 16 bits, so a larger map could not be
    // numbered.
    if (m.components.size == 0 || m.components.size > 0xffff)
        return ORV_E_SAM_INVALID_MAP;
    orv_uint32_t usable_n = 0, usable_ascs = 0;
    for (orv_uint32_t i = 0; i < m.components.size; i++)
        if (usable(m.components.data[i])) {
            usable_n++;
            usable_ascs += attr_storing(m.components.data[i]) ? 1 : 0;
        }
    // A usable attribute-storing component is required even for a set length, which otherwise goes
    // to every usable component.
    if (usable_n == 0 || usable_ascs == 0)
        return ORV_E_SAM_INVALID_MAP;
    p->engine_state = ORV_SAM_SETATTR_SETUP;
    p->outstanding = 0;
    p->first_error = 0;
    // This count must follow the same rule as the filter in the engine's setup loop, as it sizes
    // the slot array. With four usable components, three of them storing attributes, a set length
    // takes four slots and any other setattr three.
    p->slot_count = p->flags & ORV_SAM_FLAG_SET_LENGTH ? usable_n : usable_ascs;
    return orv_sam_obsd_setattr_engine(p);
}

// Serves both a finished component and a slot whose setup stopped halfway, so cmd may be null.
// Clearing cmd keeps it from going back to the freelist twice.
void orv_sam_obsd_setattr__free_comp_obj(orv_uint32_t flags, orv_sam_comp_slot_t *slot)
{
    if (slot->cmd != nullptr) {
        orv_freelist_put(orv_sam_obsd_freelist, slot->cmd);
        slot->cmd = nullptr;
    }
    (void)flags;
    /* The slot's own groups: its shadow copy and its length group. */
    orv_sm_attr_set_free(&slot->attr_set);
}

// Each state stores its successor before doing its work, and the loop runs until a return. The
// function is entered once by orv_sam_obsd_setattr and, for an asynchronous call, again by the
// last closure with the state at finish.
orv_status_t orv_sam_obsd_setattr_engine(orv_sam_packed_args_t *p)
{
    orv_status_t st = ORV_OK;
    const orv_agg_full_map_t &m = p->map_ccaps->full_map;
    for (;;) {
        switch (p->engine_state) {
        case ORV_SAM_SETATTR_SETUP: {
            p->engine_state = ORV_SAM_SETATTR_ISSUE;
            const orv_uint32_t count = p->slot_count;
            if ((st = orv_sam_slots_alloc(p, count)) != ORV_OK) {
                p->first_error = st;
                p->engine_state = ORV_SAM_SETATTR_FINISH;
                break;
            }
            auto *args = static_cast<orv_sam_setattr_args_t *>(p->args);
            // Must precede the conversion, which may succeed without writing to the set, and the
            // release in the finish state, which runs on failure too.
            orv_sm_attr_set_init(&p->obsd_attr_set);
            if ((st = orv_sam_attr_user_attrset_to_obsd_attrset(args->set_attributes, &p->obsd_attr_set)) != ORV_OK) {
                p->first_error = st;
                p->engine_state = ORV_SAM_SETATTR_FINISH;
                break;
            }
            const bool set_length = (p->flags & ORV_SAM_FLAG_SET_LENGTH) != 0;
            orv_uint16_t n = 0;
            for (orv_uint32_t i = 0; i < m.components.size && st == ORV_OK; i++) {
                const orv_agg_comp_obj_t &c = m.components.data[i];
                if (!usable(c) || (!set_length && !attr_storing(c)))
                    continue;
                orv_sam_comp_slot_t *slot = &p->slots[n];
                fill_slot(p, slot, n, (orv_uint16_t)i);
                // The slot is counted before anything that can fail, so the cleanup after the loop
                // includes a half-built one. Initialising its attr_set right after lets that
                // cleanup release just the groups attached so far.
                n++;
                orv_sm_attr_set_init(&slot->attr_set);
                slot->attr_set.type = ORV_STOR_OBJ_TYPE_OBJ;
                // Each attribute-storing component gets its own copy of the shadow group, because
                // the groups are released one by one as commands finish. For a set length, a
                // usable component that stores no attributes receives only the length.
                if (attr_storing(c) && p->obsd_attr_set.u.obj.shadow.v1 != nullptr) {
                    orv_sm_attr_obj_shadow_v1_t *s = nullptr;
                    if ((st = orv_sm_attr_obj_shadow_v1_get(&s)) != ORV_OK)
                        break;
                    *s = *p->obsd_attr_set.u.obj.shadow.v1;
                    slot->attr_set.u.obj.shadow.v1 = s;
                    slot->attr_set.u.obj.shadow_vers = 1;
                }
                if (set_length) {
                    orv_sm_attr_obj_common_v1_t *g = nullptr;
                    if ((st = orv_sm_attr_obj_common_v1_get(&g)) != ORV_OK)
                        break;
                    slot->attr_set.u.obj.common.v1 = g;
                    slot->attr_set.u.obj.common_vers = 1;
                    // The value 8 is common bit 3, rsrc_length, so the component changes its
                    // length and nothing else in this group.
                    g->valid_attrs = g->mod_attrs = 8;
                    // Each component holds only its part of the object, so new_length is
                    // translated into the length for component i under the map's layout.
                    if ((st = orv_sam_calculate_single_component_length(&m.layout_hdr, (orv_uint16_t)m.components.size,
                                                                        (orv_uint16_t)i, args->new_length,
                                                                        &g->rsrc_length)) != ORV_OK)
                        break;
                }
                /* A get fails only when memory does: the freelist grows past its
                 * initial items up to the allocator's limits. */
                slot->cmd = static_cast<orv_sam_obsd_cmd_t *>(orv_freelist_get(orv_sam_obsd_freelist));
                if (slot->cmd == nullptr) {
                    st = ORV_E_NOMEM;
                    break;
                }
                orv_obsd_command_t *wd = &slot->cmd->wire_data;
                memset(&wd->cdb.args, 0, sizeof wd->cdb.args);
                memset(&slot->cmd->res, 0, sizeof slot->cmd->res);
                wd->cdb.action_code = ORV_OBSD_SETATTR;
                orv_obsd_setattr_t *a = &wd->cdb.args.setattr;
                a->obj_id = {slot->comp_obj_id.dev_id, slot->comp_obj_id.grp_id, slot->comp_obj_id.obj_id};
                // The command refers to the slot's set, which therefore has to live until the
                // result has been processed.
                a->set_attributes = &slot->attr_set;
                (void)orv_sam_access_flags_to_obsd_options(ORV_SAM_OP_SETATTR, p->flags, &a->options);
            }
            // One failure abandons the whole setup before any command is sent, so no component is
            // changed.
            if (st != ORV_OK) {
                for (orv_uint16_t k = 0; k < n; k++)
                    orv_sam_obsd_setattr__free_comp_obj(p->flags, &p->slots[k]);
                p->first_error = st;
                p->engine_state = ORV_SAM_SETATTR_FINISH;
            }
            p->slot_count = n;
            break;
        }
        case ORV_SAM_SETATTR_ISSUE: {
            // Set before the first command goes out, so that no write to the state follows once
            // closures can run.
            p->engine_state = ORV_SAM_SETATTR_FINISH;
            // The extra count is held by this loop and keeps early completions from reaching zero
            // while commands are still being issued. With three components the count can climb to
            // 4; if all three finish early it stands at 1, and the loop's own decrement brings it
            // to 0.
            p->outstanding = 1;
            p->done = 0;
            for (orv_uint32_t k = 0; k < p->slot_count; k++) {
                orv_sam_comp_slot_t *slot = &p->slots[k];
                orv_spinlock_lock(&p->obj_lock);
                p->outstanding++;
                orv_spinlock_unlock(&p->obj_lock);
                orv_sam_trace_oid(CMDS, ORV_SAM_TRACE_MSG_SAM__OBSD_SETATTR, p->seqnum, &slot->comp_obj_id,
                                  slot->position);
                orv_sam_fill_component_command(p, slot, orv_sam_obsd_setattr_engine__obsd_closure);
                orv_status_t cst = orv_sam_obsd_command(&slot->cmd->wire_data);
                // The command is already over and its closure is not relied on, so the result is
                // handled here. This decrement cannot reach zero, as the loop still holds its own
                // count.
                if (cst != ORV_E_IN_PROGRESS) {
                    orv_sam_obsd_setattr_engine__process_obsd_result(cst, p, slot);
                    orv_spinlock_lock(&p->obj_lock);
                    p->outstanding--;
                    orv_spinlock_unlock(&p->obj_lock);
                }
            }
            /* Read before the count drops: once it has, the last
             * component's closure may finish the call and free p. */
            const bool async = p->callback != nullptr;
            orv_spinlock_lock(&p->obj_lock);
            orv_uint32_t left = --p->outstanding;
            orv_spinlock_unlock(&p->obj_lock);
            if (left != 0) {
                if (async)
                    return ORV_E_IN_PROGRESS;
                orv_mutex_lock(&p->packed_lock);
                // Testing done under the mutex covers both a closure that signalled before the
                // wait began and a wakeup without a signal. Afterwards this thread goes on to the
                // finish state itself.
                while (!p->done)
                    orv_cond_wait(&p->packed_cond, &p->packed_lock);
                orv_mutex_unlock(&p->packed_lock);
            }
            break;
        }
        case ORV_SAM_SETATTR_FINISH:
        default:
            // Commands and per-slot groups were already released, either with each result or by
            // the failed setup. What remains is the slot array and the set the shadow copies were
            // made from.
            orv_sam_slots_free(p);
            orv_sm_attr_set_free(&p->obsd_attr_set);
            return orv_sam_check_operation_status(p, p->first_error);
        }
    }
}

void orv_sam_obsd_setattr_engine__process_obsd_result(orv_status_t local_status, orv_sam_packed_args_t *p,
                                                      orv_sam_comp_slot_t *slot)
{
    const orv_obsd_setattr_res_t &r = slot->cmd->res.setattr;
    orv_sam_trace_oid(CMDS, ORV_SAM_TRACE_MSG_SAM__OBSD_SETATTR_RESULT, p->seqnum, &slot->comp_obj_id, local_status,
                      r.status);
    auto *res = static_cast<orv_sam_setattr_res_t *>(p->res);
    const orv_status_t st = local_status != ORV_OK ? local_status : r.status;
    // Closures of several components may run at once, so the sums and the first error are updated
    // together under the lock. If two components fail, the one that gets here first decides the
    // status of the call.
    orv_spinlock_lock(&p->obj_lock);
    res->capacity_used_change += r.value;
    // The per-component deltas are optional, and an index beyond their count is skipped; the total
    // above includes the value either way.
    if (p->deltas != nullptr && p->deltas->data != nullptr && slot->comp_index < p->deltas->count)
        p->deltas->data[slot->comp_index] += r.value;
    if (st != ORV_OK && p->first_error == 0)
        p->first_error = st;
    orv_spinlock_unlock(&p->obj_lock);
    // Error handling and logging are done after the spinlock is dropped, so other completions are
    // not held up by them.
    if (st != ORV_OK) {
        orv_status_t rst =
            orv_sam_handle_obsd_error(p, local_status, r.status, slot->comp_index, ORV_SAM_OP_SETATTR, 0, 0);
        if (rst != ORV_OK)
            orv_log(ORV_LOG_ERR, 2, "orv_sam_obsd_setattr: Error preparing failure report: ~I result ~E:~E \n",
                    &slot->comp_obj_id, local_status, r.status);
    }
    // Must come last: r refers to memory inside slot->cmd, which this call returns to the
    // freelist.
    orv_sam_obsd_setattr__free_comp_obj(p->flags, slot);
}

void orv_sam_obsd_setattr_engine__obsd_closure(orv_obsd_command_t *, void *packed, void *slotp,
                                               orv_status_t local_status)
{
    auto *p = static_cast<orv_sam_packed_args_t *>(packed);
    orv_sam_obsd_setattr_engine__process_obsd_result(local_status, p, static_cast<orv_sam_comp_slot_t *>(slotp));
    orv_spinlock_lock(&p->obj_lock);
    // The count drops only after the result is processed, so whoever sees zero knows that every
    // slot has been dealt with. A closure that sees another value must not touch p again.
    orv_uint32_t left = --p->outstanding;
    orv_spinlock_unlock(&p->obj_lock);
    if (left != 0)
        return;
    // Without a callback a thread is waiting in the engine's issue state; it is woken and does the
    // finishing, so the engine is not entered from here.
    if (p->callback == nullptr) {
        orv_mutex_lock(&p->packed_lock);
        p->done = 1;
        orv_cond_signal(&p->packed_cond);
        orv_mutex_unlock(&p->packed_lock);
        return;
    }
    p->engine_state = ORV_SAM_SETATTR_FINISH;
    orv_status_t st = orv_sam_obsd_setattr_engine(p);
    // The final status check can leave the operation in progress, in which case the call must not
    // be completed yet.
    if (st == ORV_E_IN_PROGRESS)
        return;
    orv_sam_finish_call(p, st);
}
