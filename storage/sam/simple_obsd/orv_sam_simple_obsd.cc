/*
 * The simple-object path (see orv_sam_simple_obsd.h). The request record
 * is not shared with other commands here: only the statistics mutex and
 * the failure recording take locks.
 */
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "storage/sam/orv_sam_attr.h"
#include "storage/sam/orv_sam_raid_entry.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_obsd.h"
#include "storage/sam/raid/orv_sam_raid_raid1.h"

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_FS_CLIENT;
constexpr orv_uint32_t NO_PREFETCH_LIMIT = 0xffffffff;

// Guards orv_sam_cluster_tag below; orv_sam_simple_obsd_init_on_shutdown_list must have
// initialised it before the first orv_sam_generate_tag.
orv_spinlock_t orv_sam_cluster_tag_lock;
orv_uint16_t orv_sam_cluster_tag = 0;

/* The replica to read: RAID 1 follows its preferred order to the first
 * usable one (then any other replica, as its stripes do); everything
 * else, and a RAID 1 object without a usable replica, reads component 0. */
orv_uint16_t read_component(const orv_sam_map_ccaps_t *map)
{
    const orv_agg_layout_hdr_t *hdr = &map->full_map.layout_hdr;
    if (hdr->type != ORV_AGG_TYPE_RAID1)
        return 0;
    const orv_sam_raid_layout_ops_and_params_t *ops = orv_sam_raid_get_layout_ops_and_params(hdr);
    if (ops == nullptr)
        return 0;
    // A local copy of the component array's descriptor, so cutting its size below leaves the map
    // itself as it was. With 3 components listed and num_comps 2, the chooser is offered only the
    // first 2.
    orv_agg_comp_obj_a replicas = map->full_map.components;
    if (replicas.size > hdr->hdr.raid1.num_comps)
        replicas.size = hdr->hdr.raid1.num_comps;
    orv_uint16_t idx = 0;
    // idx counts only on ORV_OK; a failed choice falls back to component 0, so this function has
    // no error to report and the read goes ahead.
    return orv_sam_raid_raid1_choose_read_replica(ops->read_comps, &replicas, ORV_FALSE, &idx) == ORV_OK ? idx : 0;
}

// Allocates the record that carries the component's identity to the results step and the callback.
// The slot owns nothing it points at: ccap belongs to the request's map and cmd is the request's
// single command record, so both must outlive the slot and a request can have only one such
// command running. comp must be a valid index into ccaps.data.
orv_status_t new_slot(orv_sam_packed_args_t *p, orv_uint16_t comp, orv_sam_comp_slot_t **out)
{
    auto *slot = static_cast<orv_sam_comp_slot_t *>(orv_malloc(sizeof(orv_sam_comp_slot_t), POOL));
    if (slot == nullptr)
        return ORV_E_NOMEM;
    memset((void *)slot, 0, sizeof *slot);
    slot->comp_index = comp;
    slot->comp_obj_id = orv_sam_comp_obj_id(p, comp);
    slot->ccap = &p->map_ccaps->ccaps.data[comp];
    slot->cmd = p->extended_cmd;
    *out = slot;
    return ORV_OK;
}

void free_slot(orv_sam_comp_slot_t *slot) { orv_free(slot, sizeof *slot, POOL); }

orv_obsd_obj_id_t obsd_id(const orv_stor_obj_id_t &id) { return {id.dev_id, id.grp_id, id.obj_id}; }

} // namespace

orv_status_t orv_sam_simple_obsd_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_spinlock_init(&orv_sam_cluster_tag_lock);
    if (st != ORV_OK)
        return st;
    return orv_shutdown_spinlock(sl, nullptr, &orv_sam_cluster_tag_lock);
}

// Maps request flag bits onto device option bits without looking at the operation. It cannot fail,
// so the callers here drop its status. The two lowest flags cross over: 0x1 gives 0x200 and 0x2
// gives 0x100. Flags 0x13, for example, give 0x300 plus 0x400, that is 0x700. Flag bits not tested
// here are dropped.
orv_status_t orv_sam_access_flags_to_obsd_options(orv_uint16_t, orv_uint32_t flags, orv_uint16_t *options)
{
    orv_uint16_t o = flags & 0x1 ? 0x200 : 0;
    if (flags & 0x2)
        o = flags & 0x1 ? 0x300 : 0x100;
    if (flags & 0x10)
        o += 0x400;
    if (flags & 0x20)
        o += 0x1;
    if (flags & 0x8000)
        o += 0x10;
    *options = o;
    return ORV_OK;
}

orv_uint16_t orv_sam_generate_tag(void)
{
    orv_spinlock_lock(&orv_sam_cluster_tag_lock);
    // The first tag is 1, and 0 follows 65535, so 0 is a possible tag too. The copy is taken under
    // the lock so that two callers cannot get the same increment.
    orv_uint16_t tag = ++orv_sam_cluster_tag;
    orv_spinlock_unlock(&orv_sam_cluster_tag_lock);
    return tag;
}

orv_uint64_t orv_sam_fill_holes_in_buffer_with_zeros(orv_sam_packed_args_t *, orv_uint64_t read_length,
                                                     orv_obsd_read_res_t *res, orv_sg_entry_t *sg_list)
{
    // A full read leaves the list and the result alone; the test also keeps the unsigned
    // subtraction below from wrapping.
    if (res->length >= read_length)
        return 0;
    // skip counts the returned bytes still to be passed over, left the bytes still to clear. Take
    // a read of 8192 into two entries of 4096 that returned 5000: the first entry is passed over,
    // skip drops to 904, and 3192 bytes are cleared from offset 904 of the second.
    orv_uint64_t skip = res->length, zeroed = 0, left = read_length - res->length;
    for (orv_sg_entry_t *e = sg_list; e != nullptr && left != 0; e = e->next) {
        if (skip >= e->chunk_size) {
            skip -= e->chunk_size;
            continue;
        }
        orv_uint64_t n = e->chunk_size - skip;
        if (n > left)
            n = left;
        memset(static_cast<orv_uint8_t *>(e->buffer) + skip, 0, n);
        skip = 0;
        left -= n;
        zeroed += n;
    }
    // The length is raised even if the list ended early, so sg_list has to cover read_length for
    // the count to be true.
    res->length = read_length;
    return zeroed;
}

/* ---- read ---- */

orv_status_t orv_sam_simple_obsd_read(orv_sam_packed_args_t *p)
{
    /* Nothing to read has no list for the device to fill, which it would
     * refuse as a component failure: answered without a command, as a read
     * of uncreated components is (its attributes then come by a getattr). */
    if (p->sg_list == nullptr)
        return ORV_E_SAM_READ_SPOOFED;
    orv_sam_comp_slot_t *slot;
    orv_status_t st = new_slot(p, read_component(p->map_ccaps), &slot);
    if (st != ORV_OK)
        return st;
    orv_sam_trace_64(ORV_SAM_TRACE_SET_SIMPLE_START, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ, p->seqnum, p->offset,
                     p->length);
    orv_sam_obsd_cmd_t *cmd = slot->cmd;
    orv_obsd_command_t *wd = &cmd->wire_data;
    // Both areas are cleared before any field is set, because the buffer list and attribute
    // pointers stored in cmd->res further down lie inside the cleared area.
    memset(&wd->cdb.args, 0, sizeof wd->cdb.args);
    memset(&cmd->res, 0, sizeof cmd->res);
    wd->cdb.action_code = ORV_OBSD_READ;
    orv_obsd_read_t *a = &wd->cdb.args.read;
    a->starting_byte = p->offset;
    a->length = p->length;
    a->obj_id = obsd_id(slot->comp_obj_id);
    a->cluster_tag_id = orv_sam_generate_tag();
    a->cluster_size = 1;
    a->cluster_seqnum = 0;
    cmd->res.read.sg = p->sg_list;
    const orv_agg_layout_hdr_t *hdr = &p->map_ccaps->full_map.layout_hdr;
    a->prefetch_amount = NO_PREFETCH_LIMIT;
    if (hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT) {
        // Prefetch is held to the bytes between the end of this read and rg_depth stripe units.
        // With depth 8 and a unit of 65536, reading 4096 bytes at offset 65536 leaves 524288 -
        // 4096 - 65536 = 454656. The cast makes the product 64 bits wide. Only a result that fits
        // in 32 bits replaces NO_PREFETCH_LIMIT.
        orv_uint64_t room = (orv_uint64_t)hdr->hdr.grp_raid5_left.rg_depth * hdr->hdr.grp_raid5_left.stripe_unit -
                            p->length - p->offset;
        if (room < 0x100000000ull)
            a->prefetch_amount = (orv_uint32_t)room;
    }
    orv_sam_trace_oid(ORV_SAM_TRACE_SET_READ_PREFETCH, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ_PREFETCH, p->seqnum,
                      &slot->comp_obj_id, hdr->type == ORV_AGG_TYPE_GRP_RAID5_LEFT, a->prefetch_amount);
    (void)orv_sam_access_flags_to_obsd_options(ORV_SAM_OP_READ, p->flags, &a->options);
    auto *args = static_cast<orv_sam_read_args_t *>(p->args);
    auto *res = static_cast<orv_sam_read_res_t *>(p->res);
    // The converted spec is kept in the request, not on the stack, because the command holds a
    // pointer to it and may still be running when this function returns.
    if ((st = orv_sam_attr_user_attr_spec_to_obsd_attr_spec(p, args->get_attributes, &p->obsd_attr_spec)) != ORV_OK) {
        free_slot(slot);
        return st;
    }
    a->get_attributes = p->obsd_attr_spec.type != 0 ? &p->obsd_attr_spec : nullptr;
    cmd->res.read.attributes = res->attributes;
    orv_sam_trace_oid(ORV_SAM_TRACE_SET_CALLS, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ1, p->seqnum,
                      &slot->comp_obj_id, a->options, a->cluster_tag_id);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_READ_DETAIL, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ2, p->seqnum, p->offset,
                     p->length, a->cluster_size, a->cluster_seqnum);
    orv_sam_fill_component_command(p, slot, p->callback != nullptr ? orv_sam_simple_obsd_read__cb : nullptr);
    st = orv_sam_obsd_command(wd);
    // Once in progress, the slot and the request belong to the callback, which may already have
    // run and freed the slot, so neither may be touched here.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    st = orv_sam_simple_obsd_read__results(st, &cmd->res.read, p, slot);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_COMMANDS, ORV_SAM_TRACE_MSG_SAM__OBSD_READ, p->seqnum, st, res->status);
    free_slot(slot);
    return orv_sam_check_operation_status(p, st);
}

// Shared by the direct path and the callback. It fills the caller's result but neither frees the
// slot nor finishes the request; that stays with the two callers. slot->cmd must still hold the
// arguments as sent, since the failure record takes its offset and length from them.
orv_status_t orv_sam_simple_obsd_read__results(orv_status_t local_status, orv_obsd_read_res_t *r,
                                               orv_sam_packed_args_t *p, orv_sam_comp_slot_t *slot)
{
    auto *res = static_cast<orv_sam_read_res_t *>(p->res);
    const orv_obsd_read_t *a = &slot->cmd->wire_data.cdb.args.read;
    orv_sam_trace_oid(ORV_SAM_TRACE_SET_COMMANDS, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ_RESULT1, p->seqnum,
                      &slot->comp_obj_id, local_status, r->status);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_COMMANDS, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ_RESULT2, p->seqnum,
                     r->length);
    if (local_status != ORV_OK || r->status != 0) {
        // st tells only whether the failure could be recorded. It is logged and then dropped, so
        // that it does not hide the read's own error.
        orv_status_t st = orv_sam_handle_obsd_error(p, local_status, r->status, slot->comp_index, ORV_SAM_OP_READ,
                                                    a->starting_byte, a->length);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, 2,
                    "orv_sam: simple: Could not prepare failure report: obsd result length ~lu object Id  ~I result "
                    "~E \n",
                    r->length, &slot->comp_obj_id, st);
        // A local failure wins: r->status may then still be the 0 it was cleared to, which would
        // pass the failed read off as a good one.
        res->status = local_status != ORV_OK ? local_status : r->status;
        return res->status;
    }
    (void)orv_sam_fill_holes_in_buffer_with_zeros(p, a->length, r, p->sg_list);
    // Taken after the fill, so zeroed bytes count as read: 5000 returned of 8192 asked reports
    // 8192.
    res->bytes_read = r->length;
    if (p->res_buffer == nullptr) {
        auto *args = static_cast<orv_sam_read_args_t *>(p->args);
        (void)orv_sam_attr_process_user_attr_set(p, nullptr, nullptr, args->get_attributes, res->attributes);
    }
    res->status = 0;
    return ORV_OK;
}

void orv_sam_simple_obsd_read__cb(orv_obsd_command_t *, void *packed, void *slotp, orv_status_t local_status)
{
    auto *p = static_cast<orv_sam_packed_args_t *>(packed);
    auto *slot = static_cast<orv_sam_comp_slot_t *>(slotp);
    auto *res = static_cast<orv_sam_read_res_t *>(p->res);
    orv_status_t st = orv_sam_simple_obsd_read__results(local_status, &slot->cmd->res.read, p, slot);
    free_slot(slot);
    orv_sam_trace_64(ORV_SAM_TRACE_SET_COMMANDS, ORV_SAM_TRACE_MSG_SAM__OBSD_READ_CB, p->seqnum, local_status,
                     res->status, st);
    ORV_ASSERT(p->callback != ((void *)0));
    st = orv_sam_check_operation_status(p, st);
    // In progress here means the operation is not over yet; finishing the call now would answer
    // the caller too early.
    if (st == ORV_E_IN_PROGRESS)
        return;
    orv_sam_trace_64(ORV_SAM_TRACE_SET_COMMANDS, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_READ_CB, p->seqnum, st,
                     res->status);
    orv_sam_finish_call(p, st);
}

/* ---- write ---- */

orv_status_t orv_sam_simple_obsd_write(orv_sam_packed_args_t *p)
{
    orv_sam_comp_slot_t *slot;
    // Writes go to component 0 whatever the layout; read_component has no part in them.
    orv_status_t st = new_slot(p, 0, &slot);
    if (st != ORV_OK)
        return st;
    orv_sam_trace_64(ORV_SAM_TRACE_SET_SIMPLE_START, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_WRITE, p->seqnum, p->offset,
                     p->length);
    orv_sam_obsd_cmd_t *cmd = slot->cmd;
    orv_obsd_command_t *wd = &cmd->wire_data;
    memset(&wd->cdb.args, 0, sizeof wd->cdb.args);
    memset(&cmd->res, 0, sizeof cmd->res);
    wd->cdb.action_code = ORV_OBSD_WRITE;
    orv_obsd_write_t *a = &wd->cdb.args.write;
    a->starting_byte = p->offset;
    a->length = p->length;
    a->obj_id = obsd_id(slot->comp_obj_id);
    auto *args = static_cast<orv_sam_write_args_t *>(p->args);
    auto *res = static_cast<orv_sam_write_res_t *>(p->res);
    (void)orv_sam_access_flags_to_obsd_options(ORV_SAM_OP_WRITE, p->flags, &a->options);
    if ((st = orv_sam_attr_user_attr_spec_to_obsd_attr_spec(p, args->get_attributes, &p->obsd_attr_spec)) != ORV_OK) {
        free_slot(slot);
        return st;
    }
    a->get_attributes = p->obsd_attr_spec.type != 0 ? &p->obsd_attr_spec : nullptr;
    /* The caller's attribute set is not sent with the data. */
    a->set_attributes = nullptr;
    a->data_buffer = p->sg_list;
    cmd->res.write.attributes = res->attributes;
    orv_sam_fill_component_command(p, slot, p->callback != nullptr ? orv_sam_simple_obsd_write__cb : nullptr);
    st = orv_sam_obsd_command(wd);
    if (st == ORV_E_IN_PROGRESS)
        return st;
    st = orv_sam_simple_obsd_write__results(st, &cmd->res.write, p, slot);
    free_slot(slot);
    return orv_sam_check_operation_status(p, st);
}

// The write's counterpart of orv_sam_simple_obsd_read__results, with the same duties left to its
// callers. The short-write test has to come first, because it sets r->status for the failure
// branch below to catch: with 8192 bytes sent and 4096 stored, the write fails and bytes_written
// is not set.
orv_status_t orv_sam_simple_obsd_write__results(orv_status_t local_status, orv_obsd_write_res_t *r,
                                                orv_sam_packed_args_t *p, orv_sam_comp_slot_t *slot)
{
    auto *res = static_cast<orv_sam_write_res_t *>(p->res);
    const orv_obsd_write_t *a = &slot->cmd->wire_data.cdb.args.write;
    /* Fewer bytes stored than sent fails the write, as it fails a write
     * node of a striped object: success would lose the rest. The device
     * counts them in 32 bits. */
    if (local_status == ORV_OK && r->status == 0 && a->data_buffer != nullptr && r->word != (orv_uint32_t)a->length)
        r->status = ORV_E_SAM_SHORT_WRITE;
    if (local_status != ORV_OK || r->status != 0) {
        orv_status_t st = orv_sam_handle_obsd_error(p, local_status, r->status, slot->comp_index, ORV_SAM_OP_WRITE,
                                                    a->starting_byte, a->length);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, 2,
                    "orv_sam: simple: Could not prepare failure report: obsd result length ~lu object Id  ~I result "
                    "~E \n",
                    r->word, &slot->comp_obj_id, st);
        res->status = local_status != ORV_OK ? local_status : r->status;
        return res->status;
    }
    res->bytes_written = r->word;
    auto *args = static_cast<orv_sam_write_args_t *>(p->args);
    (void)orv_sam_attr_process_user_attr_set(p, nullptr, nullptr, args->get_attributes, res->attributes);
    res->status = 0;
    return ORV_OK;
}

// Ends a write that did not complete in place. The slot is freed only after the results step,
// which reads the command through it.
void orv_sam_simple_obsd_write__cb(orv_obsd_command_t *, void *packed, void *slotp, orv_status_t local_status)
{
    auto *p = static_cast<orv_sam_packed_args_t *>(packed);
    auto *slot = static_cast<orv_sam_comp_slot_t *>(slotp);
    auto *res = static_cast<orv_sam_write_res_t *>(p->res);
    orv_status_t st = orv_sam_simple_obsd_write__results(local_status, &slot->cmd->res.write, p, slot);
    free_slot(slot);
    st = orv_sam_check_operation_status(p, st);
    if (st == ORV_E_IN_PROGRESS)
        return;
    orv_sam_trace_64(ORV_SAM_TRACE_SET_COMMANDS, ORV_SAM_TRACE_MSG_SAM__SIMPLE_OBSD_WRITE_CB, p->seqnum,
                     res->capacity_used_change, st, res->status);
    orv_sam_finish_call(p, st);
}
