/* Component object calls of graph nodes (see orv_sam_raid_obsd.h). */
#include "storage/sam/raid/orv_sam_raid_obsd.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_time.h"
#include "storage/sam/orv_sam_attr.h"
#include "storage/sam/orv_sam_geometry.h"
#include "storage/sam/orv_sam_report.h"
#include "storage/sam/orv_sam_trace.h"
#include "storage/sam/raid/orv_sam_raid_dag_create.h"
#include "storage/sam/raid/orv_sam_raid_dag_machine.h"
#include "storage/sam/raid/orv_sam_raid_op.h"
#include "storage/sam/raid/orv_sam_raid_shared.h"
#include "storage/sam/raid/orv_sam_raid_stripe.h"
#include "storage/sam/simple_obsd/orv_sam_simple_obsd.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

/* Trace sets of class bits 0x2 (command results), 0x10 (population) and
 * 0x400 (read-ahead). */
constexpr orv_uint32_t SET_RESULTS = 1, SET_POPULATE = 4, SET_PREFETCH = 10, SET_ASC = ORV_SAM_TRACE_SET_ASC;
// Marks, in a component's comp_flags, those that hold the object's attributes. Commands to other
// components carry neither the caller's attribute changes nor the attribute request.
constexpr orv_uint32_t COMP_ATTR_STORING = 0x1;
// Kept per attribute-storing component in asc_state. The first command that takes the caller's
// changes to that component clears it, so they are sent there once.
constexpr orv_uint32_t ASC_TO_SEND = 0x1;
// One bit for the whole request, in asc_flags: whichever command to an attribute-storing component
// comes first clears it and fetches the attributes.
constexpr orv_uint8_t ASC_GET_PENDING = 0x4;
constexpr orv_uint32_t FLAG_QUIET_NOT_FOUND = 0x800;

/* What differs between the six commands. */
struct kind {
    // Selects the union member in view_of, start_of, fill_in and process. Those switches treat any
    // action they do not list as getattr, so a new command needs a case in each.
    orv_uint16_t action;
    // Used to translate the access flags into command options, and named in the failure report.
    orv_uint16_t stor_op;
    orv_uint32_t code;        /* the failure trace's per-command code */
    const char *word;         /* "raid obsd error on <word>" */
    const char *prefix;       /* "orv_sam: <prefix> Could not prepare failure report" */
    bool routes_set;          /* carries attribute changes and new lengths */
    bool has_range;           /* start and length go to the failure report */
    // Must be the callback generated for this same kind, because it interprets the result union by
    // that kind.
    orv_obsd_callback_t cb;
    orv_uint32_t populate1;   /* trace records */
};

// Reads carry no attribute changes, which is why view_of gives them no set_attributes field and
// results skips the length release.
const kind K_READ = {ORV_OBSD_READ, ORV_SAM_OP_READ, 6, "read", "read_raid", false, true,
                     orv_sam_raid_obsd_read_cb, ORV_SAM_TRACE_MSG_SAM__POPULATE_READ_CMD1};
const kind K_WRITE = {ORV_OBSD_WRITE, ORV_SAM_OP_WRITE, 7, "write", "write_raid", true, true,
                      orv_sam_raid_obsd_write_cb, ORV_SAM_TRACE_MSG_SAM__POPULATE_WRITE_CMD1};
// Sends data and receives data in one command: the unit's first buffer list goes out and the
// second is filled.
const kind K_WRX = {ORV_OBSD_WRX, 29, 8, "wrx", "wrx_raid", true, true, orv_sam_raid_obsd_wrx_cb,
                    ORV_SAM_TRACE_MSG_SAM__POPULATE_WRX_CMD1};
const kind K_XOR_WRITE = {ORV_OBSD_XOR_WRITE, 30, 9, "xor_write", "xor_write_raid", true, true,
                          orv_sam_raid_obsd_xor_write_cb, ORV_SAM_TRACE_MSG_SAM__POPULATE_XOR_WRITE_CMD1};
// Has no byte range, so a failure is reported with start 0 and length 0.
const kind K_SETATTR = {ORV_OBSD_SETATTR, ORV_SAM_OP_SETATTR, 11, "setattr", "setattr_raid", true, false,
                        orv_sam_raid_obsd_setattr_cb, ORV_SAM_TRACE_MSG_SAM__POPULATE_SETATTR_CMD1};
const kind K_GETATTR = {ORV_OBSD_GETATTR, ORV_SAM_OP_GETATTR, 10, "getattr", "getattr_raid", false, false,
                        orv_sam_raid_obsd_getattr_cb, ORV_SAM_TRACE_MSG_SAM__POPULATE_GETATTR_CMD1};

/* The argument fields the common steps fill, wherever the command keeps them. */
struct arg_view {
    // The pointers lead into the node's own command and result, so a view is good for as long as
    // the node keeps that command.
    orv_uint16_t *options;
    orv_obsd_obj_id_t *obj_id;
    orv_uint64_t *length; /* null: none */
    const orv_sm_attr_spec_t **get_attributes;
    const orv_sm_attr_set_t **set_attributes; /* null: none */
    orv_sm_attr_set_t **res_attributes;
};

// Must be given the action the command was built with, as the arguments and results are unions.
// The null entries tell the common steps to leave a field out: length for the attribute commands,
// set_attributes for reads and getattr.
arg_view view_of(orv_sam_raid_dag_node_ext_t *x, orv_uint16_t action)
{
    orv_obsd_cmd_args_t &a = x->wire_data.cdb.args;
    orv_obsd_cmd_res_t &r = x->res;
    switch (action) {
    case ORV_OBSD_READ:
        return {&a.read.options, &a.read.obj_id, &a.read.length, &a.read.get_attributes, nullptr,
                &r.read.attributes};
    case ORV_OBSD_WRITE:
        return {&a.write.options, &a.write.obj_id, &a.write.length, &a.write.get_attributes,
                &a.write.set_attributes, &r.write.attributes};
    // XOR writes answer in the write member of the result union, so process and this view both use
    // r.write for them.
    case ORV_OBSD_XOR_WRITE:
        return {&a.xor_write.options, &a.xor_write.obj_id, &a.xor_write.length, &a.xor_write.get_attributes,
                &a.xor_write.set_attributes, &r.write.attributes};
    case ORV_OBSD_WRX:
        return {&a.wrx.options, &a.wrx.obj_id, &a.wrx.length, &a.wrx.get_attributes, &a.wrx.set_attributes,
                &r.wrx.attributes};
    case ORV_OBSD_SETATTR:
        return {&a.setattr.options, &a.setattr.obj_id, nullptr, &a.setattr.get_attributes,
                &a.setattr.set_attributes, &r.setattr.attributes};
    default:
        return {&a.getattr.options, &a.getattr.obj_id, nullptr, &a.getattr.get_attributes, nullptr,
                &r.getattr.attributes};
    }
}

// Serves the failure report, which needs the start actually sent; for a read that may be the
// unit's second range.
orv_uint64_t start_of(orv_sam_raid_dag_node_ext_t *x, orv_uint16_t action)
{
    const orv_obsd_cmd_args_t &a = x->wire_data.cdb.args;
    switch (action) {
    case ORV_OBSD_READ:
        return a.read.starting_byte;
    case ORV_OBSD_WRITE:
        return a.write.starting_byte;
    case ORV_OBSD_XOR_WRITE:
        return a.xor_write.starting_byte;
    case ORV_OBSD_WRX:
        return a.wrx.starting_byte;
    default:
        return 0;
    }
}

orv_uint32_t obsd_uniq(const orv_sam_packed_args_t *p) { return p != nullptr ? p->seqnum : 0; }

// Tests the trace set first, so a set that is off costs no record. Requests without packed
// arguments trace under number 0.
void obsd_trace(orv_uint32_t set, orv_uint32_t msg, const orv_sam_packed_args_t *p, orv_uint64_t a, orv_uint64_t b = 0,
                orv_uint64_t c = 0, orv_uint64_t d = 0)
{
    if (orv_sam_trace_on(set))
        orv_sam_trace_insert__type_data_64_impl(msg, obsd_uniq(p), a, b, c, d);
}

orv_uint64_t obsd_addr(const void *p) { return (orv_uint64_t)(orv_vmoffset_t)p; }

/* Step 4: what the command carries of the caller's attributes, and
 * whether it carries a new length. Under var_holder_lock. */
void route_attributes(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_ext_t *x, const kind &k,
                      const arg_view &v, orv_sam_raid_stripe_unit_t *u, const orv_agg_comp_obj_t *c,
                      orv_sm_attr_set_t **length_set)
{
    // A request without this holder has nothing to route. The null length_set left above then
    // makes issue skip put_length.
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    const orv_uint16_t i = u->map_index;
    const bool asc = (c->comp_flags & COMP_ATTR_STORING) != 0;
    *length_set = nullptr;
    if (h == nullptr)
        return;
    // Commands of one request can be built and completed on several threads. Testing and clearing
    // the flags under the lock gives each change, each new length and the attribute request a
    // single carrier.
    orv_spinlock_lock(&h->var_holder_lock);
    if (k.routes_set) {
        // Requires a request that sets the length and a component whose mark is still up; the mark
        // drops as soon as one command takes the length.
        const bool length_carrier =
            ((packed->flags & ORV_SAM_FLAG_SET_LENGTH) != 0 || packed->stor_op == ORV_SAM_OP_SET_LENGTH) &&
            h->components != nullptr && i < h->num_components && h->components[i].sam_ic_flags != 0;
        bool sent_changes = false;
        if (asc) {
            // Finds the unit's place among the attribute-storing components. The position is
            // trusted below only when it is marked valid and lies within num_asc.
            orv_sam_raid_set_var_asc_index(packed, u);
            if (u->asc_pos_valid != 0 && u->asc_pos < h->num_asc && (h->asc_state[u->asc_pos] & ASC_TO_SEND) != 0) {
                h->asc_state[u->asc_pos] &= (orv_uint8_t)~ASC_TO_SEND;
                sent_changes = true;
                // A command has room for one set. When it must bring both the caller's changes and
                // the length, the caller's set is copied into the component's own, so that
                // put_length can add this component's length without altering the set other
                // commands share.
                if (length_carrier) {
                    h->comp_attr_sets[i] = *h->user_attrset;
                    *v.set_attributes = &h->comp_attr_sets[i];
                    *length_set = &h->comp_attr_sets[i];
                    h->components[i].sam_ic_flags = 0;
                } else {
                    *v.set_attributes = h->user_attrset;
                }
            }
        }
        // No changes go with this command, either because the component stores no attributes or
        // because an earlier command took them, but the length is still owed. The component's own
        // set then carries it alone.
        if (!sent_changes && length_carrier) {
            *v.set_attributes = &h->comp_attr_sets[i];
            *length_set = &h->comp_attr_sets[i];
            h->components[i].sam_ic_flags = 0;
        }
    }
    if (asc && (h->asc_flags & ASC_GET_PENDING) != 0) {
        *v.get_attributes = h->user_attr_spec;
        *v.res_attributes = static_cast<orv_sm_attr_set_t *>(h->user_attr_out);
        h->asc_flags &= (orv_uint8_t)~ASC_GET_PENDING;
        // Remembered on the node because two later steps depend on it: issue hands over the result
        // buffer, and results unpacks the attributes.
        x->carries_attr_request = 1;
    }
    const orv_uint32_t pos = u->asc_pos_valid != 0 ? u->asc_pos : 0;
    // Copied while the lock is held, so the trace after the unlock does not read shared state. The
    // trace packs the position into the low four bits: valid flag 1 and position 2 give 18.
    const orv_uint8_t state = h->num_asc != 0 && u->asc_pos_valid != 0 ? h->asc_state[u->asc_pos] : 0;
    orv_spinlock_unlock(&h->var_holder_lock);
    if (asc)
        obsd_trace(SET_ASC, ORV_SAM_TRACE_MSG_SAM__ASC_OBSD_CMD, packed, obsd_addr(u), (u->asc_pos_valid << 4) | pos,
                   state);
}

/* Step 6: the new length of component i as the set's only common group. */
orv_status_t put_length(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_ext_t *x, orv_sm_attr_set_t *set,
                        orv_uint16_t i)
{
    // Turns the object's new length into this component's share through the layout, then attaches
    // it to the set in a group taken for this command.
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    const orv_agg_full_map_t &map = packed->map_ccaps->full_map;
    orv_uint64_t len = 0;
    orv_status_t st = orv_sam_calculate_single_component_length(&map.layout_hdr, (orv_uint16_t)map.components.size,
                                                                 i, h->new_length, &len);
    if (st != ORV_OK)
        return st;
    // Taken after the length is known, so a layout error returns with nothing to give back.
    orv_sm_attr_obj_common_v1_t *g = nullptr;
    if ((st = orv_sm_attr_obj_common_v1_get(&g)) != ORV_OK)
        return st;
    // A set that carries the length alone may have no type yet; one copied from the caller keeps
    // its own.
    if (set->type == 0)
        set->type = ORV_STOR_OBJ_TYPE_OBJ;
    set->u.obj.common.v1 = g;
    set->u.obj.common_vers = 1;
    g->mod_attrs = 8;
    g->valid_attrs = 8;
    g->rsrc_length = len;
    // The node remembers the group until the result arrives, when release_length returns it. If
    // the command cannot be sent, issue calls release_length itself.
    x->length_group = g;
    return ORV_OK;
}

/* Step 4 of a result: the length group goes back. */
void release_length(orv_sam_raid_dag_node_ext_t *x, const arg_view &v)
{
    // Commands that carried no length stop here, so the call is harmless for every kind with a set
    // and when repeated.
    if (x->length_group == nullptr)
        return;
    // The set belongs to the request's holder and outlives the command. It is detached from the
    // group before the group goes back, or it would keep pointing at memory that may be reused.
    if (v.set_attributes != nullptr && *v.set_attributes != nullptr) {
        auto *set = const_cast<orv_sm_attr_set_t *>(*v.set_attributes);
        if (set->u.obj.common.v1 == x->length_group) {
            set->u.obj.common.v1 = nullptr;
            set->u.obj.common_vers = 0;
        }
        *v.set_attributes = nullptr;
    }
    (void)orv_sm_attr_obj_common_v1_put(x->length_group);
    x->length_group = nullptr;
}

// Runs after issue has set length, options and object id, and may override them: a read clears an
// option bit and can replace the length with that of the second range.
void fill_in(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_ext_t *x, const kind &k,
             orv_sam_raid_stripe_unit_t *u)
{
    orv_obsd_cmd_args_t &a = x->wire_data.cdb.args;
    switch (k.action) {
    case ORV_OBSD_READ:
        orv_sam_raid_obsd_populate_read_cmd(packed, u, &a.read, &x->node);
        break;
    case ORV_OBSD_WRITE:
        orv_sam_raid_obsd_populate_write_cmd(packed, u, &a.write, &x->node);
        break;
    case ORV_OBSD_WRX:
        orv_sam_raid_obsd_populate_wrx_cmd(packed, u, &a.wrx, &x->node);
        break;
    case ORV_OBSD_XOR_WRITE:
        orv_sam_raid_obsd_populate_xor_write_cmd(packed, u, &a.xor_write, &x->node);
        break;
    case ORV_OBSD_SETATTR:
        orv_sam_raid_obsd_populate_setattr_cmd(packed, u, &a.setattr, &x->node);
        break;
    default:
        orv_sam_raid_obsd_populate_getattr_cmd(packed, u, &a.getattr, &x->node);
        break;
    }
}

// Reached for successful commands, hence the fixed ORV_OK. The step may still turn success into
// ORV_E_SAM_SHORT_WRITE.
orv_status_t process(const kind &k, orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node)
{
    orv_obsd_cmd_res_t &r = orv_sam_raid_node_ext(node)->res;
    switch (k.action) {
    case ORV_OBSD_READ:
        return orv_sam_raid_obsd_process_read_result(packed, node, ORV_OK, &r.read);
    case ORV_OBSD_WRITE:
        return orv_sam_raid_obsd_process_write_result(packed, node, ORV_OK, &r.write);
    case ORV_OBSD_WRX:
        return orv_sam_raid_obsd_process_wrx_result(packed, node, ORV_OK, &r.wrx);
    case ORV_OBSD_XOR_WRITE:
        return orv_sam_raid_obsd_process_xor_write_result(packed, node, ORV_OK, &r.write);
    case ORV_OBSD_SETATTR:
        return orv_sam_raid_obsd_process_setattr_result(packed, node, ORV_OK, &r.setattr);
    default:
        return orv_sam_raid_obsd_process_getattr_result(packed, node, ORV_OK, &r.getattr);
    }
}

/* A failed command: the failure report entry and the two log lines. */
void record_failure(const kind &k, orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_ext_t *x,
                    orv_status_t local, orv_status_t status)
{
    orv_sam_raid_stripe_unit_t *u = x->node.stripe_unit;
    const orv_uint16_t i = u->map_index;
    const orv_sam_map_ccaps_t *map = packed->map_ccaps;
    const orv_agg_comp_obj_t *c = &map->full_map.components.data[i];
    const arg_view v = view_of(x, k.action);
    // Taken from the command and not from the stripe unit, so the report names the range that was
    // really sent.
    const orv_uint64_t start = k.has_range ? start_of(x, k.action) : 0;
    const orv_uint64_t length = k.has_range && v.length != nullptr ? *v.length : 0;
    if (orv_sam_trace_on(SET_RESULTS)) {
        orv_uint64_t cap_off = 0, cap_len = 0;
        // Decoded for the trace alone: it shows the range the capability covers next to the range
        // the command asked for.
        if (i < map->ccaps.count)
            (void)orv_sam_unmarshall_cap_data_range_from_cap_otw(&map->ccaps.data[i], &cap_off, &cap_len);
        obsd_trace(SET_RESULTS, ORV_SAM_TRACE_MSG_SAM__OBSD_RESULT1, packed, c->dev_id, obsd_addr(x));
        obsd_trace(SET_RESULTS, ORV_SAM_TRACE_MSG_SAM__OBSD_RESULT2, packed, start, length, packed->offset,
                   packed->length);
        obsd_trace(SET_RESULTS, ORV_SAM_TRACE_MSG_SAM__OBSD_RESULT3, packed, cap_off, cap_len, k.code,
                   (orv_uint64_t)status);
    }
    const orv_status_t rc =
        orv_sam_handle_obsd_error(packed, (orv_uint32_t)local, (orv_uint32_t)status, i, k.stor_op, start, length);
    // A report that cannot be prepared is logged and otherwise ignored; the node already holds the
    // command's error, and that decides how the graph goes on.
    if (rc != ORV_OK) {
        orv_stor_obj_id_t id = {c->dev_id, map->full_map.map_hdr.obj_id.obj_id, map->full_map.map_hdr.obj_id.grp_id};
        orv_log(ORV_LOG_ERR, 0,
                "orv_sam: %s Could not prepare failure report: obsd result length ~lu object Id  ~I local status ~E "
                "result ~E \n",
                k.prefix, length, &id, local, status);
    }
    if ((packed->flags & FLAG_QUIET_NOT_FOUND) != 0 && status != 1522 && status != 1580 && status != 4210)
        orv_log(ORV_LOG_ERR, 0,
                "orv_sam: raid obsd error on %s: local_status ~E, obsd_error ~E virtual object ~I index ~d, stor_op "
                "~hu, component device ~M\n",
                k.word, local, status, &packed->obj_id, (int)i, k.stor_op, &c->dev_id);
}

// Common end of a command, whether it finished inside issue or through its callback. It settles
// the node's status, reports a failure and gives back the length group, and returns what it left
// in node_status.
orv_status_t results(const kind &k, orv_status_t local, orv_sam_packed_args_t *packed,
                     orv_sam_raid_dag_node_t *node)
{
    orv_sam_raid_dag_node_ext_t *x = orv_sam_raid_node_ext(node);
    const arg_view v = view_of(x, k.action);
    // The local status comes first because issue zeroes the component's status before sending: a
    // command that never got a reply would otherwise look like a success.
    orv_status_t status = local != ORV_OK ? local : (orv_status_t)x->res.generic.status;
    if (status == ORV_OK) {
        node->node_status = ORV_OK;
        // The step can lower the status again, for example when a write reports fewer bytes than
        // the unit holds; the failure branch below then treats it like any other error.
        status = process(k, packed, node);
        // Applies to the one command that carried the attribute request, and only when the caller
        // supplied no result buffer.
        if (status == ORV_OK && x->carries_attr_request != 0 && packed->res_buffer == nullptr) {
            orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
            (void)orv_sam_attr_process_user_attr_set(packed, nullptr, nullptr, h->user_attr_spec,
                                                     static_cast<orv_sm_attr_set_t *>(h->user_attr_out));
        }
    }
    if (status != ORV_OK) {
        /* A short write counts as a failure of the component, as any. */
        node->node_status = status;
        record_failure(k, packed, x, local, status);
    }
    // Done on success and failure alike, since the group was attached before the command was sent.
    if (k.routes_set)
        release_length(x, v);
    return node->node_status;
}

// Builds and sends a node's command. The order matters: clear the node, fill the common fields,
// route attributes, attach the length, translate options, run the kind's fill-in step, then send.
// It returns ORV_E_IN_PROGRESS when the callback will finish the node, and otherwise the node's
// final status.
orv_status_t issue(const kind &k, orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node)
{
    orv_sam_raid_dag_node_ext_t *x = orv_sam_raid_node_ext(node);
    orv_sam_raid_stripe_unit_t *u = node->stripe_unit;
    const orv_sam_map_ccaps_t *map = packed->map_ccaps;
    const orv_uint16_t i = u->map_index;
    // The index picks both the component and its capability, so it must lie within both arrays.
    ORV_ASSERT(i < map->full_map.components.size && i < map->ccaps.count);
    const orv_agg_comp_obj_t *c = &map->full_map.components.data[i];
    const orv_sam_ccap_t *cap = &map->ccaps.data[i];
    orv_obsd_command_t *wd = &x->wire_data;

    memset((void *)&wd->cdb.args, 0, sizeof wd->cdb.args);
    memset((void *)&x->res, 0, sizeof x->res);
    // Cleared ahead of route_attributes and put_length, which set them. A leftover value from an
    // earlier use of the node would unpack attributes nobody asked for or return a group twice.
    x->carries_attr_request = 0;
    x->length_group = nullptr;
    wd->res = &x->res;
    wd->cdb.action_code = (orv_obsd_action_t)k.action;
    const arg_view v = view_of(x, k.action);
    // The unit's first range is the default; a read of the second range replaces it in its fill-in
    // step.
    if (v.length != nullptr)
        *v.length = u->comp_length;
    const orv_stor_obj_id_t &vid = map->full_map.map_hdr.obj_id;
    *v.obj_id = {c->dev_id, vid.grp_id, vid.obj_id};

    orv_sm_attr_set_t *length_set = nullptr;
    route_attributes(packed, x, k, v, u, c, &length_set);
    orv_status_t st;
    if (length_set != nullptr && (st = put_length(packed, x, length_set, i)) != ORV_OK)
        return st;
    wd->cap_otw = cap->buffer;
    wd->cap_otw_length = cap->length;
    wd->key = cap->key;
    if ((st = orv_sam_access_flags_to_obsd_options(k.stor_op, packed->flags, v.options)) != ORV_OK) {
        // The length group is already attached at this point and no result will come to release
        // it.
        release_length(x, v);
        return st;
    }
    fill_in(packed, x, k, u);
    x->res.generic.status = 0;
    orv_gettime_mono(&x->obsd_firing_time);
    wd->realm = packed->realm;
    wd->obj_id.dev_id = c->dev_id;
    wd->flags = orv_sam_access_flags_to_cmd_flags(packed->flags);
    // The buffer is the caller's single one, so it goes to the command that carries the attribute
    // request; the others get null.
    wd->res_buffer = x->carries_attr_request != 0 ? packed->res_buffer : nullptr;
    wd->res_buffer_size = packed->res_buffer_length;
    wd->allocated_by_sam = 1;
    wd->callback = k.cb;
    wd->callback_arg1 = packed;
    wd->callback_arg2 = node;
    wd->deadline = packed->deadline;
    st = orv_sam_obsd_command(wd);
    // The callback now owns the node and may already have run on another thread, so neither node
    // nor command is touched after this.
    if (st == ORV_E_IN_PROGRESS)
        return st;
    // Any other answer means that no callback follows. The result is handled here and returned to
    // the caller, who moves the graph on.
    return results(k, st, packed, node);
}

void complete(const kind &k, void *p, void *n, orv_status_t local)
{
    auto *packed = static_cast<orv_sam_packed_args_t *>(p);
    auto *node = static_cast<orv_sam_raid_dag_node_t *>(n);
    const orv_status_t st = results(k, local, packed, node);
    // A part of a read with holes reports to its parent, which is the node the graph waits for.
    // Every other node drives the graph machine directly.
    if (orv_sam_raid_node_ext(node)->rwh_parent != nullptr)
        (void)orv_sam_raid_read_with_holes_cb(packed, node, st);
    else
        (void)orv_sam_raid_dag_machine(node, st);
}

/* Capacity accounting of a write-like result. */
void account(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node, orv_uint64_t delta)
{
    // The request must have a holder here, unlike in route_attributes.
    orv_sam_raid_agg_var_holder_t *h = packed->raid_agg_var_holder;
    const orv_uint16_t i = node->stripe_unit->map_index;
    orv_spinlock_lock(&h->var_holder_lock);
    // Sums run modulo 2^64, so a decrease encoded as 2^64 - 4096 lowers the total by 4096. The
    // lock is needed because several components can complete at once.
    h->delta_cap_used += delta;
    if (packed->deltas != nullptr && i < packed->deltas->count)
        packed->deltas->data[i] += delta;
    orv_spinlock_unlock(&h->var_holder_lock);
}

// Writes two records and takes the second's number as msg1 + 1, so the two message constants must
// stay adjacent.
void trace_result(orv_uint32_t msg1, orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                  orv_uint64_t bytes)
{
    obsd_trace(SET_RESULTS, msg1, packed, node->stripe_unit != nullptr ? node->stripe_unit->map_index : 0,
               obsd_addr(node), (orv_uint64_t)node->node_status);
    obsd_trace(SET_RESULTS, msg1 + 1, packed, bytes, obsd_addr(node->dag));
}

// Relies on the same pairing as trace_result: the record with start and length has the number
// after msg1.
void trace_populate(orv_uint32_t msg1, orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *u,
                    orv_sam_raid_dag_node_t *node, orv_uint64_t start, orv_uint64_t length)
{
    obsd_trace(SET_POPULATE, msg1, packed, obsd_addr(node), u->map_index);
    obsd_trace(SET_POPULATE, msg1 + 1, packed, start, length);
}

} // namespace

/* ---- work functions, callbacks and result functions ---- */

#define ORV_SAM_RAID_OBSD_CALL(stem, K)                                                                           \
    orv_status_t orv_sam_raid_obsd_##stem(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,           \
                                          orv_sam_raid_op_t *)                                                    \
    {                                                                                                             \
        return issue(K, packed, node);                                                                            \
    }                                                                                                             \
    void orv_sam_raid_obsd_##stem##_cb(orv_obsd_command_t *, void *packed, void *node, orv_status_t local_status) \
    {                                                                                                             \
        complete(K, packed, node, local_status);                                                                  \
    }                                                                                                             \
    orv_status_t orv_sam_raid_obsd_##stem##_results(orv_obsd_command_t *, orv_status_t local_status,              \
                                                    orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node) \
    {                                                                                                             \
        return results(K, local_status, packed, node);                                                            \
    }

// Every line of this group defines three functions for one command: the one that issues it, its
// callback and its result function. The stem and the kind must match, since the kind's cb names
// the callback generated from that stem.
ORV_SAM_RAID_OBSD_CALL(read, K_READ)
ORV_SAM_RAID_OBSD_CALL(write, K_WRITE)
ORV_SAM_RAID_OBSD_CALL(wrx, K_WRX)
ORV_SAM_RAID_OBSD_CALL(xor_write, K_XOR_WRITE)
ORV_SAM_RAID_OBSD_CALL(setattr, K_SETATTR)
ORV_SAM_RAID_OBSD_CALL(getattr, K_GETATTR)

/* ---- fill-in steps ---- */

void orv_sam_raid_obsd_populate_read_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *u,
                                         orv_obsd_read_t *a, orv_sam_raid_dag_node_t *node)
{
    orv_sam_raid_dag_node_ext_t *x = orv_sam_raid_node_ext(node);
    // Cleared whatever the request's flags gave, which works because issue translates the options
    // before this step.
    a->options &= (orv_uint16_t)~0x0010;
    // A second buffer list means that this read fills the second range. Its length overrides the
    // comp_length issue put in, and the result step makes the same test to find the buffer and the
    // length field.
    if (u->sg_entry_two != nullptr) {
        a->starting_byte = u->offset_two;
        a->length = u->length_two;
        x->res.read.sg = u->sg_entry_two;
    } else {
        a->starting_byte = u->comp_offset;
        x->res.read.sg = u->sg_entry;
    }
    a->cluster_tag_id = node->dag->stripe->cluster_tag;
    // Set by orv_sam_raid_obsd_read_with_holes on the parts of a split read, so the parts of one
    // unit carry a common size and consecutive numbers.
    a->cluster_size = x->cluster_size;
    a->cluster_seqnum = x->cluster_seqnum;
    // The parts of a split read have new units without prefetch settings, so the parent's unit
    // decides.
    const orv_sam_raid_stripe_unit_t *ref = x->rwh_parent != nullptr ? x->rwh_parent->stripe_unit : u;
    a->prefetch_amount = 0xFFFFFFFFu;
    if (ref->prefetch != 0) {
        // The sums below use the first range, so a prefetching unit must not be reading its
        // second.
        ORV_ASSERT(u->sg_entry_two == ((void *)0));
        // Measures from the end of this read to the end of the wanted read-ahead. For a unit at 0
        // with length 65536 and prefetch_extra 32768, the target is 98304; a part covering the
        // first 16384 bytes gets 81920, while a part ending at 65536 gets 32768.
        const orv_uint64_t want = ref->comp_offset + ref->comp_length + ref->prefetch_extra;
        const orv_uint64_t own = u->comp_offset + u->comp_length;
        const orv_uint64_t diff = want - own; /* a negative difference wraps above 32 bits */
        // The field has 32 bits, so larger values are capped. A target of 4096 with an own end of
        // 8192 wraps to 2^64 - 4096 and is capped too, giving the same value as a read without
        // prefetch.
        a->prefetch_amount = diff > 0xFFFFFFFFull ? 0xFFFFFFFFu : (orv_uint32_t)diff;
    }
    obsd_trace(SET_PREFETCH, ORV_SAM_TRACE_MSG_SAM__OBSD_READ_PREFETCH, packed, obsd_addr(node), ref->prefetch,
               a->prefetch_amount);
    obsd_trace(SET_POPULATE, ORV_SAM_TRACE_MSG_SAM__POPULATE_READ_CMD1, packed, a->starting_byte, a->length,
               a->options);
    obsd_trace(SET_POPULATE, ORV_SAM_TRACE_MSG_SAM__POPULATE_READ_CMD2, packed, a->cluster_tag_id, a->cluster_size,
               a->cluster_seqnum);
}

void orv_sam_raid_obsd_populate_write_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *u,
                                          orv_obsd_write_t *a, orv_sam_raid_dag_node_t *node)
{
    // The length is not set here, because issue has already filled it from comp_length. The result
    // step compares the bytes written with that same field.
    a->starting_byte = u->comp_offset;
    a->data_buffer = u->sg_entry;
    trace_populate(ORV_SAM_TRACE_MSG_SAM__POPULATE_WRITE_CMD1, packed, u, node, a->starting_byte, a->length);
}

void orv_sam_raid_obsd_populate_xor_write_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *u,
                                              orv_obsd_xor_write_t *a, orv_sam_raid_dag_node_t *node)
{
    // Same layout as a plain write: the unit's first range and buffer list, with the length left
    // as issue set it.
    a->starting_byte = u->comp_offset;
    a->data_buffer = u->sg_entry;
    trace_populate(ORV_SAM_TRACE_MSG_SAM__POPULATE_XOR_WRITE_CMD1, packed, u, node, a->starting_byte, a->length);
}

void orv_sam_raid_obsd_populate_wrx_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *u,
                                        orv_obsd_wrx_t *a, orv_sam_raid_dag_node_t *node)
{
    a->starting_byte = u->comp_offset;
    a->write_buffer = u->sg_entry;
    // The receiving list belongs to the result, which issue has cleared, so it has to be set in
    // this later step.
    orv_sam_raid_node_ext(node)->res.wrx.sg = u->sg_entry_two;
    trace_populate(ORV_SAM_TRACE_MSG_SAM__POPULATE_WRX_CMD1, packed, u, node, a->starting_byte, a->length);
}

void orv_sam_raid_obsd_populate_setattr_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *u,
                                            orv_obsd_setattr_t *, orv_sam_raid_dag_node_t *node)
{
    // Object id, options and attributes are all in place by now, so the step leaves a trace with a
    // zero range and nothing more.
    trace_populate(ORV_SAM_TRACE_MSG_SAM__POPULATE_SETATTR_CMD1, packed, u, node, 0, 0);
}

void orv_sam_raid_obsd_populate_getattr_cmd(orv_sam_packed_args_t *packed, orv_sam_raid_stripe_unit_t *u,
                                            orv_obsd_getattr_t *, orv_sam_raid_dag_node_t *node)
{
    // As for setattr, the common steps have filled in everything the command needs.
    trace_populate(ORV_SAM_TRACE_MSG_SAM__POPULATE_GETATTR_CMD1, packed, u, node, 0, 0);
}

/* ---- result steps ---- */

orv_status_t orv_sam_raid_obsd_process_read_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                   orv_status_t, orv_obsd_read_res_t *r)
{
    orv_sam_raid_stripe_unit_t *u = node->stripe_unit;
    orv_sam_raid_dag_node_ext_t *x = orv_sam_raid_node_ext(node);
    // A short read is no error here: the length is recorded and the holes in the buffer are filled
    // with zeros, while the write-like results below fail on a mismatch.
    node->result_bytes = r->length;
    // Must agree with the choice made in orv_sam_raid_obsd_populate_read_cmd, or the zeros would
    // go into the wrong buffer.
    const bool two = u->sg_entry_two != nullptr;
    (void)orv_sam_fill_holes_in_buffer_with_zeros(packed, x->wire_data.cdb.args.read.length, r,
                                                  two ? u->sg_entry_two : u->sg_entry);
    if (two)
        u->result_length_two = r->length;
    else
        u->result_length = r->length;
    trace_result(ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_READ_RESULT1, packed, node, r->length);
    return ORV_OK;
}

orv_status_t orv_sam_raid_obsd_process_write_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                    orv_status_t, orv_obsd_write_res_t *r)
{
    orv_sam_raid_stripe_unit_t *u = node->stripe_unit;
    node->result_bytes = r->word;
    // Accounted before the length check, so the capacity a short write did use is still counted.
    account(packed, node, r->value);
    trace_result(ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_WRITE_RESULT1, packed, node, r->word);
    // With comp_length 65536, an answer of 61440 bytes fails the node. A unit without a buffer
    // list has no data to compare and passes.
    if (u->sg_entry != nullptr && r->word != u->comp_length)
        return ORV_E_SAM_SHORT_WRITE;
    return ORV_OK;
}

orv_status_t orv_sam_raid_obsd_process_wrx_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                  orv_status_t, orv_obsd_wrx_res_t *r)
{
    account(packed, node, r->value);
    node->result_bytes = r->length;
    // Recorded in the second length because the returned bytes went to the unit's second buffer
    // list.
    node->stripe_unit->result_length_two = r->length;
    trace_result(ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_WRX_RESULT1, packed, node, r->length);
    /* Fewer bytes back than written leave the parity short of the change. */
    if (node->stripe_unit->sg_entry != nullptr && r->length != node->stripe_unit->comp_length)
        return ORV_E_SAM_SHORT_WRITE;
    return ORV_OK;
}

orv_status_t orv_sam_raid_obsd_process_xor_write_result(orv_sam_packed_args_t *packed,
                                                        orv_sam_raid_dag_node_t *node, orv_status_t,
                                                        orv_obsd_xor_write_res_t *r)
{
    // As with a plain write, the capacity change counts even if the length check below fails the
    // command.
    account(packed, node, r->value);
    node->result_bytes = r->word;
    trace_result(ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_XOR_WRITE_RESULT1, packed, node, r->word);
    /* A short XOR leaves part of the parity as it was while the data changed. */
    if (node->stripe_unit->sg_entry != nullptr && r->word != node->stripe_unit->comp_length)
        return ORV_E_SAM_SHORT_WRITE;
    return ORV_OK;
}

orv_status_t orv_sam_raid_obsd_process_setattr_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                      orv_status_t, orv_obsd_setattr_res_t *r)
{
    // An attribute change can alter the capacity used, a new length for example, so it is
    // accounted like a write. There is no byte count to verify.
    account(packed, node, r->value);
    obsd_trace(SET_RESULTS, ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_SETATTR_RESULT, packed, obsd_addr(node), r->value);
    return ORV_OK;
}

orv_status_t orv_sam_raid_obsd_process_getattr_result(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                                      orv_status_t, orv_obsd_getattr_res_t *)
{
    // Leaves the attributes alone; results unpacks them afterwards if this node carried the
    // request.
    obsd_trace(SET_RESULTS, ORV_SAM_TRACE_MSG_SAM__OBSD_PROCESS_GETATTR_RESULT, packed, obsd_addr(node));
    return ORV_OK;
}

/* ---- reads with holes ---- */

orv_status_t orv_sam_raid_obsd_read_with_holes(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *node,
                                               orv_sam_raid_op_t *raid_op)
{
    // Splits a unit's read at the holes in its buffer list, a hole being an entry with a null
    // buffer, and reads each run of real buffers with its own command. All parts are built first
    // and sent afterwards; the node finishes when the last part does.
    ORV_ASSERT(node->dag->stripe != ((void *)0));
    if (node->dag->stripe->has_holes == 0)
        return orv_sam_raid_obsd_read(packed, node, raid_op);
    // Nodes, units and list entries of the parts are all obtained with the operation's list, so
    // the error paths below free nothing themselves.
    orv_shutdown_list_t *sl = raid_op->op_shutdown_list;
    orv_sam_raid_dag_node_ext_t *parent = orv_sam_raid_node_ext(node);
    orv_sam_raid_stripe_unit_t *pu = node->stripe_unit;
    // Points at the link where the next part goes, which keeps the chain in offset order.
    orv_sam_raid_dag_node_t **chain = &parent->rwh_next;
    // Advances over data and holes alike, so each part starts at its true component offset. From
    // offset 0, entries of 4096 data, 8192 hole and 4096 data give two parts: 4096 bytes at 0 and
    // 4096 bytes at 12288.
    orv_uint64_t at = pu->comp_offset;
    orv_sg_entry_t *e = pu->sg_entry;
    orv_status_t st = ORV_OK;
    while (e != nullptr) {
        if (e->buffer != nullptr) {
            orv_sam_raid_dag_node_t *n;
            orv_sam_raid_stripe_unit_t *nu;
            if ((st = orv_sam_raid_get_dag_node_ext(&n, sl)) != ORV_OK ||
                (st = orv_sam_raid_get_stripe_unit(&nu, sl)) != ORV_OK)
                break;
            n->node_type = node->node_type;
            n->stripe_unit = nu;
            // issue looks up the component and its capability by this index, so a part must carry
            // its parent's.
            nu->map_index = pu->map_index;
            nu->comp_obj = pu->comp_obj;
            nu->comp_offset = at;
            orv_uint64_t total = 0;
            // Entries are copied because a part's list must end at the hole, while the original
            // list keeps its links for the whole unit.
            for (; e != nullptr && e->buffer != nullptr; e = e->next) {
                orv_sg_entry_t *ne;
                if ((st = orv_sam_raid_get_sg_entry(&ne, sl)) != ORV_OK)
                    break;
                orv_sam_raid_populate_entry(ne, e->buffer, e->chunk_size, nullptr);
                *nu->place_holder_for_last_entry = ne;
                nu->place_holder_for_last_entry = &ne->next;
                at += e->chunk_size;
                total += e->chunk_size;
            }
            // The break above leaves the inner loop alone; this test ends the outer one.
            if (st != ORV_OK)
                break;
            nu->comp_length = (orv_uint32_t)total;
            // A run made of empty entries yields no command: its node is neither chained nor
            // counted, so nobody waits for it.
            if (total != 0) {
                orv_sam_raid_dag_node_ext_t *x = orv_sam_raid_node_ext(n);
                // Sends the part's completion to the parent instead of the graph, and makes its
                // fill-in step use the parent's prefetch settings.
                x->rwh_parent = node;
                n->dag = node->dag;
                parent->rwh_num_extra_nodes++;
                *chain = n;
                chain = &x->rwh_next;
                // Counts from zero: with two parts the numbers are 0 and 1, and the size set
                // further down is 2.
                x->cluster_seqnum = (orv_uint8_t)(parent->rwh_num_extra_nodes - 1);
            }
        }
        for (; e != nullptr && e->buffer == nullptr; e = e->next)
            at += e->chunk_size;
    }
    // No part has been sent yet, so the node can fail at once without waiting for anything.
    if (st != ORV_OK) {
        node->node_status = st;
        return st;
    }
    // The unit consists of holes alone, so there is nothing to read and the node is finished.
    if (parent->rwh_num_extra_nodes == 0)
        return ORV_OK;
    // A pass of its own, because the number of parts is known only after the whole list has been
    // walked, and each command copies the size when it is issued.
    for (orv_sam_raid_dag_node_t *n = parent->rwh_next; n != nullptr; n = orv_sam_raid_node_ext(n)->rwh_next)
        orv_sam_raid_node_ext(n)->cluster_size = (orv_uint8_t)parent->rwh_num_extra_nodes;
    orv_bool_t last = ORV_FALSE;
    for (orv_sam_raid_dag_node_t *n = parent->rwh_next, *next; n != nullptr; n = next) {
        next = orv_sam_raid_node_ext(n)->rwh_next; /* read before the part may complete elsewhere */
        // A part that ends at once is counted here; one in progress is counted by its callback.
        // The total was final before the first send, so an early completion cannot be mistaken for
        // the last.
        const orv_status_t rc = orv_sam_raid_obsd_read(packed, n, raid_op);
        if (rc != ORV_E_IN_PROGRESS)
            (void)orv_sam_raid_read_with_holes_result(packed, n, rc, &last);
    }
    // Set when the final part ended on this thread, and the caller then gets the combined status.
    // Otherwise a callback will be the last and moves the graph on, so the node must be reported
    // as pending.
    return last ? node->node_status : (orv_status_t)ORV_E_IN_PROGRESS;
}

orv_status_t orv_sam_raid_read_with_holes_result(orv_sam_packed_args_t *, orv_sam_raid_dag_node_t *child,
                                                 orv_status_t status, orv_bool_t *last)
{
    orv_sam_raid_dag_node_t *pn = orv_sam_raid_node_ext(child)->rwh_parent;
    orv_sam_raid_dag_node_ext_t *p = orv_sam_raid_node_ext(pn);
    // Parts can complete on several threads. Counting and comparing under one lock lets exactly
    // one of them see itself as the last.
    orv_mutex_lock(&pn->dag->lock);
    p->rwh_num_extra_done++;
    // The first error stays; later ones do not replace it, and a part that succeeds does not clear
    // it.
    if (status != ORV_OK && pn->node_status == ORV_OK)
        pn->node_status = status;
    // Adds up bytes read by the parts, so holes are not included: two parts of 4096 around a hole
    // of 8192 give 8192.
    pn->stripe_unit->result_length += child->stripe_unit->result_length;
    *last = p->rwh_num_extra_done == p->rwh_num_extra_nodes ? ORV_TRUE : ORV_FALSE;
    orv_mutex_unlock(&pn->dag->lock);
    return ORV_OK;
}

orv_status_t orv_sam_raid_read_with_holes_cb(orv_sam_packed_args_t *packed, orv_sam_raid_dag_node_t *child,
                                             orv_status_t status)
{
    // The callback counterpart of the loop in orv_sam_raid_obsd_read_with_holes: same counting,
    // but the last part has to advance the graph itself.
    orv_bool_t last = ORV_FALSE;
    (void)orv_sam_raid_read_with_holes_result(packed, child, status, &last);
    // Other parts are still out, and the last of them may finish the parent at any moment, so this
    // one leaves without looking at it.
    if (!last)
        return ORV_OK;
    orv_sam_raid_dag_node_t *parent = orv_sam_raid_node_ext(child)->rwh_parent;
    // Passes on the parent's status and not this part's, because an earlier part may have failed
    // while the last one succeeded.
    return orv_sam_raid_dag_machine(parent, parent->node_status);
}
