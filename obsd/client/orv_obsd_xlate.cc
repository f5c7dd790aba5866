/*
 * The response translations (see orv_obsd_xlate.h). The response buffer
 * is data_in (READ and WRX also receive into the caller's list, data_in_sge,
 * which leads on into the buffer past its first 4 bytes). An attribute
 * block is a 32-bit length and the set; a set is decoded only up to the
 * end of the buffer.
 */
#include "obsd/client/orv_obsd_xlate.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "obsd/client/orv_obsd_data_in.h"
#include "obsd/client/orv_obsd_sense.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/common/orv_obsd_res.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

// A view of the response bytes that may be read. It owns nothing and is good only while data_in
// is. A null p goes with size 0, so end() is then null too.
struct rsp_t {
    const orv_uint8_t *p;
    orv_uint32_t size;
    const orv_uint8_t *end() const { return p + size; }
};

/* The bytes of the data-in transfer the device sent: the length asked
 * for less the residual the transport reported (the bidirectional one
 * when the command had a bidirectional length); a residual past the
 * length leaves nothing. Bytes past them are not the device's answer. */
orv_uint64_t transfer_received(const orv_obsd_command_t *w)
{
    // Length, flag and residual must come from the same side, or the count would be wrong. With
    // 512 asked and a flagged residual of 100, 412 bytes were sent; a residual of 600 gives 0.
    const bool bidi = w->bdtl != 0;
    const orv_uint64_t asked = bidi ? w->bdtl : w->edtl;
    const orv_uint32_t under = bidi ? ORV_IPS_SCSI_XFER_BIDI_UNDERFLOW : ORV_IPS_SCSI_XFER_UNDERFLOW;
    orv_uint64_t resid = 0;
    // The residual counts only under its underflow flag; without it the full length is taken as
    // received.
    if (w->results.flags & under)
        resid = bidi ? w->results.bidi_residual_count : w->results.brc;
    return resid >= asked ? 0 : asked - resid;
}

/* READ and WRX: the caller's data between the response's first 4 bytes
 * and its rest. */
bool data_between(const orv_obsd_command_t *w, orv_uint64_t *len)
{
    // For other commands len is left alone, so the caller must start it at 0.
    if (w->cdb.action_code == ORV_OBSD_READ)
        *len = w->cdb.args.read.length;
    else if (w->cdb.action_code == ORV_OBSD_WRX)
        *len = w->cdb.args.wrx.length;
    else
        return false;
    return true;
}

/* The bytes of the data-in list past the response's first 4 bytes
 * (READ, WRX) that the device sent. */
orv_uint64_t list_received(const orv_obsd_command_t *w)
{
    orv_uint64_t got = transfer_received(w);
    // The test keeps the unsigned subtraction from wrapping when fewer than 4 bytes came.
    return got > 4 ? got - 4 : 0;
}

/* The response buffer, as far as the device filled it. */
rsp_t response(const orv_obsd_command_t *w)
{
    const orv_uint8_t *p = static_cast<const orv_uint8_t *>(w->data_in.ptr);
    if (p == nullptr)
        return rsp_t{nullptr, 0};
    // The middle of a READ or WRX transfer went to the caller's list, so it is taken out of the
    // count. With length 4096 and 4136 bytes sent, 40 are in the buffer: the first 4 and the 36
    // after the data. With 1004 sent, only the first 4 are.
    orv_uint64_t got = transfer_received(w), len = 0;
    if (data_between(w, &len) && got > 4)
        got = 4 + (got - 4 > len ? got - 4 - len : 0);
    // Capped at the buffer's own size, so the view stays inside it whatever length was asked for.
    return rsp_t{p, (orv_uint32_t)(got < w->data_in.size ? got : w->data_in.size)};
}

// Nothing checks the cast: R must be the result type that belongs to the command's action code.
template <typename R> R *xlate_res_of(orv_obsd_command_t *w) { return static_cast<R *>(w->res); }

/* Sense copied, the status into the result; its value. */
template <typename R> orv_status_t begin(orv_obsd_command_t *w)
{
    // The sense has to be in place before it is turned into a status. A null res is accepted here;
    // each translation decides for itself whether that is an error.
    orv_obsd_sense_t_unmarshall_if_failed(w);
    orv_status_t st = orv_obsd_xlate_sense(w);
    if (w->res != nullptr)
        xlate_res_of<R>(w)->status = (orv_uint32_t)st;
    return st;
}

orv_stor_obj_id_t addressed(const orv_obsd_command_t *w)
{
    // Names the command's object for the attribute decoder and the log.
    orv_stor_obj_id_t o{};
    o.dev_id = w->obj_id.dev_id;
    o.obj_id = w->obj_id.obj_id;
    o.grp_id = w->obj_id.grp_id;
    return o;
}

/* Whether returned attributes are to be decoded into target. */
bool wants_attrs(const orv_obsd_command_t *w, const orv_sm_attr_spec_t *spec, const orv_sm_attr_set_t *target)
{
    // A caller that supplied res_buffer gets no decoded attributes.
    return w->res_buffer == nullptr && spec != nullptr && spec->type != ORV_STOR_OBJ_TYPE_NONE && target != nullptr;
}

/* The set at offset at of the response (its length word just before). */
orv_status_t attrs_at(const orv_obsd_command_t *w, orv_uint32_t at, orv_stor_obj_type_t type,
                      const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *target)
{
    rsp_t r = response(w);
    // An offset equal to the size passes and hands the decoder an empty range. The length word is
    // not consulted here, unlike in attrs_in_response: the end of the response is the bound.
    if (r.p == nullptr || at > r.size)
        return ORV_E_BUF_TOO_SMALL;
    orv_stor_obj_id_t obj = addressed(w);
    return orv_sm_attr_set_ips_t_unmarshall(r.p + at, r.end(), &obj, type, spec, target, nullptr);
}

/* The command's parameters, then its attribute set at at when asked. */
template <typename R>
orv_status_t params_then_attrs(orv_obsd_command_t *w, orv_obsd_res_unmarshall_fn decode, orv_uint32_t at,
                               orv_stor_obj_type_t type, const orv_sm_attr_spec_t *spec)
{
    // The offset at is where the set itself begins, so 16 for WRITE means a length word at 12. A
    // null decode stands for a command without parameters, and type ORV_STOR_OBJ_TYPE_NONE takes
    // the type from the spec.
    orv_status_t st = begin<R>(w);
    if (st != ORV_OK)
        return st;
    R *res = xlate_res_of<R>(w);
    // Tested after the status, so a failed command reports its own error even when res is null.
    if (res == nullptr)
        return ORV_E_INVAL;
    rsp_t r = response(w);
    if (decode != nullptr && (st = decode(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    if (!wants_attrs(w, spec, res->attributes))
        return ORV_OK;
    return attrs_at(w, at, type == ORV_STOR_OBJ_TYPE_NONE ? (orv_stor_obj_type_t)spec->type : type, spec,
                    res->attributes);
}

/* A command without response parameters. */
orv_status_t status_only(orv_obsd_command_t *w) { return begin<orv_obsd_generic_res_t>(w); }

/* READ and WRX: the returned length, no more than was asked (logged). */
orv_uint64_t clamp_length(orv_obsd_command_t *w, orv_uint64_t got, orv_uint64_t asked)
{
    // Too long a length is cut, not refused: 5000 returned for 4096 asked goes on as 4096 and then
    // counts as a whole transfer.
    if (got <= asked)
        return got;
    orv_stor_obj_id_t obj = addressed(w);
    orv_log(ORV_LOG_ERR, 0, "obsd_client error: ~I obsd_read got length:~lu expected:~lu\n", &obj, got, asked);
    return asked;
}

/* An attribute block read through the data-in list at offset off (a
 * short transfer put it after the data). */
orv_status_t attrs_from_sg(orv_obsd_command_t *w, orv_uint64_t off, const orv_sm_attr_spec_t *spec,
                           orv_sm_attr_set_t *target)
{
    /* The block's length word and set must both have been sent. */
    orv_uint64_t sent = list_received(w);
    // off counts from the start of the data-in list, not of the response. With off 1000 and 1060
    // bytes sent, 4 are the length word and 56 remain for the set; with 1003 sent even the length
    // word is incomplete.
    if (off + 4 > sent)
        return ORV_E_BUF_TOO_SMALL;
    orv_uint64_t avail = sent - off - 4;
    if (avail > w->data_in.size)
        avail = w->data_in.size;
    return orv_obsd_data_in_attrs_from_sg(w, off, (orv_uint32_t)avail, spec, ORV_STOR_OBJ_TYPE_OBJ, target);
}

/* READ and WRX: data the device says it returned, and (WRX) its value
 * after it, must have been sent. */
bool returned_data_sent(const orv_obsd_command_t *w, orv_uint64_t length, orv_uint64_t after)
{
    // Both sides leave out the response's first 4 bytes. A claim of 1000 bytes with only 900 in
    // the list fails.
    return length + after <= list_received(w);
}

/* The block after a whole transfer: its length at at, the set after it. */
orv_status_t attrs_in_response(orv_obsd_command_t *w, orv_uint32_t at, const orv_sm_attr_spec_t *spec,
                               orv_sm_attr_set_t *target)
{
    rsp_t r = response(w);
    if ((orv_uint64_t)at + 4 > r.size)
        return ORV_E_BUF_TOO_SMALL;
    orv_uint32_t len = orv_obsd_get32(r.p + at);
    // Summed in 64 bits: with at 4 and len 0xffffffff a 32-bit sum would wrap to 7 and pass.
    if ((orv_uint64_t)at + 4 + len > r.size)
        return ORV_E_BUF_TOO_SMALL;
    // An empty block is a success and leaves target as it was.
    if (len == 0)
        return ORV_OK;
    orv_stor_obj_id_t obj = addressed(w);
    // The set is bounded by its own length, so decoding cannot run on into whatever follows the
    // block.
    return orv_sm_attr_set_ips_t_unmarshall(r.p + at + 4, r.p + at + 4 + len, &obj, ORV_STOR_OBJ_TYPE_OBJ, spec,
                                            target, nullptr);
}

/* After a short transfer the caller's data past it reads as zeros. */
void zero_tail(orv_obsd_command_t *w, orv_uint64_t got, orv_uint64_t asked)
{
    // Call this only after the value and the attributes have been read, since a short transfer
    // leaves them in the very bytes cleared here. With 1000 of 4096 returned, 3096 bytes from
    // offset 1000 become zero. A list that measures less than asked is left alone.
    if (got < asked && w->data_in_sge != nullptr && orv_sg_measure_buffer(w->data_in_sge) >= asked)
        orv_sg_mem_zero_with_offset((orv_uint32_t)(asked - got), w->data_in_sge, (orv_uint32_t)got);
}

/* Entries of LIST and LIST_MARKED: a group id (form 0) or an object
 * number each; the count bounded by the caller's array and the response. */
orv_status_t list_entries(orv_obsd_command_t *w, orv_uint32_t count, orv_uint32_t form, orv_uint32_t max,
                          orv_stor_obj_id_t *entries, orv_obsd_object_group_id_t object_group,
                          const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *attr_sets)
{
    // Tested first, so an empty answer succeeds even when the caller gave no array.
    if (count == 0)
        return ORV_OK;
    // A count above the caller's array is refused as a whole, with no entry written.
    if (count > max || entries == nullptr)
        return ORV_E_BUF_TOO_SMALL;
    rsp_t r = response(w);
    // Entries follow 16 bytes of parameters. Without attributes three group ids lie at 16, 20 and
    // 24; with them a set follows each id, so the next id's place is known only once that set is
    // decoded.
    const orv_uint8_t *p = r.p + 16, *end = r.end();
    bool with_attrs = spec != nullptr && w->cdb.get_attr_list_length != 0;
    for (orv_uint32_t i = 0; i < count; i++) {
        orv_stor_obj_id_t &e = entries[i];
        // The response does not repeat the device, so it comes from the command.
        e.dev_id = w->obj_id.dev_id;
        size_t n = form == 0 ? 4 : 8;
        if ((size_t)(end - p) < n)
            return ORV_E_BUF_TOO_SMALL;
        if (form == 0) {
            // A group entry names no object, so the number is set to 0 rather than left from
            // earlier use of the array.
            e.obj_id = 0;
            e.grp_id = orv_obsd_get32(p);
        } else {
            e.obj_id = orv_obsd_get64(p);
            e.grp_id = object_group;
        }
        p += n;
        if (!with_attrs)
            continue;
        /* No set to keep them in: read past them all the same. */
        orv_sm_attr_set_t scratch;
        // Made and freed in each round, even when the caller's own set is the target, and freed
        // before st is tested so that a failure does not leak it. Sets already decoded into
        // attr_sets stay there after a failure.
        orv_sm_attr_set_init(&scratch);
        orv_sm_attr_set_t *target = attr_sets != nullptr ? &attr_sets[i] : &scratch;
        const orv_uint8_t *next = nullptr;
        orv_status_t st = orv_sm_attr_set_ips_t_unmarshall(p, end, &e, form == 0 ? ORV_STOR_OBJ_TYPE_GCO
                                                                                 : ORV_STOR_OBJ_TYPE_OBJ,
                                                           spec, target, &next);
        orv_sm_attr_set_free(&scratch);
        if (st != ORV_OK)
            return st;
        // The decoder reports where the set ended. Without this step the next round would read
        // attribute bytes as an id.
        p = next;
    }
    return ORV_OK;
}

/* READ_MAP and DIFF_READ: count entries from at into the caller's map. */
orv_status_t map_entries(orv_obsd_command_t *w, orv_uint32_t count, orv_uint32_t max, orv_uint32_t at,
                         orv_obsd_data_type_map_a *map)
{
    // A zero count leaves the map untouched. Otherwise count is held to the caller's maximum, and
    // the bytes are bounded by the end of the response handed to the decoder.
    if (count == 0)
        return ORV_OK;
    if (count > max)
        return ORV_E_BUF_TOO_SMALL;
    rsp_t r = response(w);
    return orv_obsd_data_type_map_ips_a_unmarshall(r.p + at, r.end(), count, map, nullptr);
}

} // namespace

// These six commands end with their status alone; a null res is no error for them, as begin then
// skips the store.
orv_status_t orv_obsd_reinitialize_xlate_response(orv_obsd_command_t *w) { return status_only(w); }
orv_status_t orv_obsd_remove_group_xlate_response(orv_obsd_command_t *w) { return status_only(w); }
orv_status_t orv_obsd_move_space_xlate_response(orv_obsd_command_t *w) { return status_only(w); }
orv_status_t orv_obsd_commit_bucket_xlate_response(orv_obsd_command_t *w) { return status_only(w); }
orv_status_t orv_obsd_clear_error_xlate_response(orv_obsd_command_t *w) { return status_only(w); }
orv_status_t orv_obsd_clone_multi_xlate_response(orv_obsd_command_t *w) { return status_only(w); }

/* The group's set starts at 8, inside the 12 parameter bytes. */
orv_status_t orv_obsd_create_group_xlate_response(orv_obsd_command_t *w)
{
    return params_then_attrs<orv_obsd_create_group_res_t>(w, orv_obsd_create_group_res_t_unmarshall, 8,
                                                           ORV_STOR_OBJ_TYPE_GCO,
                                                           w->cdb.args.create_group.get_attributes);
}

orv_status_t orv_obsd_clone_group_xlate_response(orv_obsd_command_t *w)
{
    // Laid out as for group creation: the set begins at 8.
    return params_then_attrs<orv_obsd_clone_group_res_t>(w, orv_obsd_clone_group_res_t_unmarshall, 8,
                                                          ORV_STOR_OBJ_TYPE_GCO,
                                                          w->cdb.args.clone_group.get_attributes);
}

orv_status_t orv_obsd_create_xlate_response(orv_obsd_command_t *w)
{
    const orv_obsd_create_t &a = w->cdb.args.create;
    // The id from the request goes in before the parameters are decoded, so anything the decoder
    // writes there wins. After a nonzero status the field is left alone.
    if (w->res != nullptr && w->results.status == 0)
        xlate_res_of<orv_obsd_create_res_t>(w)->obj_id = a.obj_id;
    return params_then_attrs<orv_obsd_create_res_t>(w, orv_obsd_create_res_t_unmarshall, 24, ORV_STOR_OBJ_TYPE_OBJ,
                                                     a.get_attributes);
}

orv_status_t orv_obsd_setattr_xlate_response(orv_obsd_command_t *w)
{
    // No fixed object type is given, so the set is decoded as the type named in the caller's spec.
    // Its length word is at 8.
    return params_then_attrs<orv_obsd_setattr_res_t>(w, orv_obsd_setattr_res_t_unmarshall, 12,
                                                      ORV_STOR_OBJ_TYPE_NONE, w->cdb.args.setattr.get_attributes);
}

orv_status_t orv_obsd_getattr_xlate_response(orv_obsd_command_t *w)
{
    // No attributes were requested, so only the status matters and a null res is accepted. The
    // path below needs res once the command has succeeded.
    if (w->cdb.get_attr_list_length == 0) {
        orv_status_t st = begin<orv_obsd_getattr_res_t>(w);
        return st;
    }
    // No parameters come first: the length word is at 0 and the set at 4.
    return params_then_attrs<orv_obsd_getattr_res_t>(w, nullptr, 4, ORV_STOR_OBJ_TYPE_NONE,
                                                      w->cdb.args.getattr.get_attributes);
}

orv_status_t orv_obsd_remove_xlate_response(orv_obsd_command_t *w)
{
    orv_status_t st = begin<orv_obsd_remove_res_t>(w);
    // Unlike in params_then_attrs, a null res after success returns ORV_OK and the parameters are
    // dropped.
    if (st != ORV_OK || w->res == nullptr)
        return st;
    rsp_t r = response(w);
    return orv_obsd_remove_res_t_unmarshall(r.p, r.end(), w->res, nullptr);
}

orv_status_t orv_obsd_clone_xlate_response(orv_obsd_command_t *w)
{
    const orv_obsd_clone_t &a = w->cdb.args.clone;
    // The device and group of the new object are known from the request: the source's device and
    // the destination group. The object number is not set here. This precedes decoding, as in
    // orv_obsd_create_xlate_response.
    if (w->res != nullptr && w->results.status == 0) {
        orv_obsd_obj_id_t &o = xlate_res_of<orv_obsd_clone_res_t>(w)->obj_id;
        o.dev_id = a.obj_id.dev_id;
        o.grp_id = a.dest_group;
    }
    return params_then_attrs<orv_obsd_clone_res_t>(w, orv_obsd_clone_res_t_unmarshall, 20, ORV_STOR_OBJ_TYPE_OBJ,
                                                    a.get_attributes);
}

orv_status_t orv_obsd_write_xlate_response(orv_obsd_command_t *w)
{
    return params_then_attrs<orv_obsd_write_res_t>(w, orv_obsd_write_res_t_unmarshall, 16, ORV_STOR_OBJ_TYPE_OBJ,
                                                    w->cdb.args.write.get_attributes);
}

orv_status_t orv_obsd_xor_write_xlate_response(orv_obsd_command_t *w)
{
    return params_then_attrs<orv_obsd_xor_write_res_t>(w, orv_obsd_xor_write_res_t_unmarshall, 16,
                                                        ORV_STOR_OBJ_TYPE_OBJ, w->cdb.args.xor_write.get_attributes);
}

orv_status_t orv_obsd_append_xlate_response(orv_obsd_command_t *w)
{
    return params_then_attrs<orv_obsd_append_res_t>(w, orv_obsd_append_res_t_unmarshall, 16, ORV_STOR_OBJ_TYPE_OBJ,
                                                     w->cdb.args.append.get_attributes);
}

orv_status_t orv_obsd_clear_xlate_response(orv_obsd_command_t *w)
{
    // The set begins at 12, after a length word at 8, which is 4 bytes earlier than for the write
    // commands.
    return params_then_attrs<orv_obsd_clear_res_t>(w, orv_obsd_clear_res_t_unmarshall, 12, ORV_STOR_OBJ_TYPE_OBJ,
                                                    w->cdb.args.clear.get_attributes);
}

orv_status_t orv_obsd_replace_xlate_response(orv_obsd_command_t *w)
{
    // There are no parameters to decode, so the block opens the response and its set begins at 4.
    return params_then_attrs<orv_obsd_replace_res_t>(w, nullptr, 4, ORV_STOR_OBJ_TYPE_OBJ,
                                                      w->cdb.args.replace.get_attributes);
}

orv_status_t orv_obsd_create_multi_xlate_response(orv_obsd_command_t *w)
{
    orv_status_t st = begin<orv_obsd_create_multi_res_t>(w);
    // A null res after success is accepted, and the response parameters are then not read.
    if (st != ORV_OK || w->res == nullptr)
        return st;
    rsp_t r = response(w);
    return orv_obsd_create_multi_res_t_unmarshall(r.p, r.end(), w->res, nullptr);
}

orv_status_t orv_obsd_read_xlate_response(orv_obsd_command_t *w)
{
    const orv_obsd_read_t &a = w->cdb.args.read;
    orv_status_t st = begin<orv_obsd_read_res_t>(w);
    if (st != ORV_OK)
        return st;
    orv_obsd_read_res_t *res = xlate_res_of<orv_obsd_read_res_t>(w);
    if (res == nullptr)
        return ORV_E_INVAL;
    rsp_t r = response(w);
    if ((st = orv_obsd_read_res_t_unmarshall(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    // The clamp comes before the length serves as an offset: from here on it is at most a.length.
    res->length = clamp_length(w, res->length, a.length);
    if (!returned_data_sent(w, res->length, 0))
        return ORV_E_BUF_TOO_SMALL;
    // With res_buffer set the work ends here, so neither the attributes nor the tail of the data
    // is touched.
    if (w->res_buffer != nullptr)
        return ORV_OK;
    // Decides where the attribute block is. After 4096 of 4096 bytes its length word is at 4 in
    // the response and the set at 8. After 1000 of 4096 the block follows the data in the list,
    // with the length word at 1000 and the set at 1004.
    bool whole = res->length >= a.length;
    if (wants_attrs(w, a.get_attributes, res->attributes))
        st = whole ? attrs_in_response(w, 4, a.get_attributes, res->attributes)
                   : attrs_from_sg(w, res->length, a.get_attributes, res->attributes);
    // Comes after the attributes, which may lie in this tail. It also runs when decoding them
    // failed, and st keeps that error.
    zero_tail(w, res->length, a.length);
    return st;
}

/* The data read back, then the 64-bit value, then the attribute block. */
orv_status_t orv_obsd_wrx_xlate_response(orv_obsd_command_t *w)
{
    const orv_obsd_wrx_t &a = w->cdb.args.wrx;
    orv_status_t st = begin<orv_obsd_wrx_res_t>(w);
    if (st != ORV_OK)
        return st;
    orv_obsd_wrx_res_t *res = xlate_res_of<orv_obsd_wrx_res_t>(w);
    if (res == nullptr)
        return ORV_E_INVAL;
    rsp_t r = response(w);
    if ((st = orv_obsd_wrx_res_t_unmarshall(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    res->length = clamp_length(w, res->length, a.length);
    bool whole = res->length >= a.length;
    // After a whole transfer the value is in the response buffer, where the size test below covers
    // it. After a short one it follows the data in the list and must be counted here: 1000 bytes
    // of data need 1008 sent.
    if (!returned_data_sent(w, res->length, whole ? 0 : 8))
        return ORV_E_BUF_TOO_SMALL;
    if (whole) {
        // The first 4 bytes and the 8 of the value.
        if (r.size < 12)
            return ORV_E_BUF_TOO_SMALL;
        res->value = orv_obsd_get64(r.p + 4);
    } else {
        orv_uint8_t v[8];
        // Copied out first, because in a scattered list the 8 bytes need not lie in one piece.
        if ((st = orv_obsd_data_in_copy_out(w, res->length, 8, v)) != ORV_OK)
            return st;
        res->value = orv_obsd_get64(v);
    }
    // The value pushes the block 8 bytes further than in READ: to 12 in the response, or, after
    // 1000 bytes of data, to 1008 in the list.
    if (w->res_buffer == nullptr && wants_attrs(w, a.get_attributes, res->attributes))
        st = whole ? attrs_in_response(w, 12, a.get_attributes, res->attributes)
                   : attrs_from_sg(w, res->length + 8, a.get_attributes, res->attributes);
    // Both the value and the attributes have been taken out of the tail by now, so it can be
    // cleared.
    zero_tail(w, res->length, a.length);
    return st;
}

orv_status_t orv_obsd_list_xlate_response(orv_obsd_command_t *w)
{
    const orv_obsd_list_t &a = w->cdb.args.list;
    orv_status_t st = begin<orv_obsd_list_res_t>(w);
    // The status goes first, so a null res does not hide the device's own error behind
    // ORV_E_INVAL.
    if (st != ORV_OK || w->res == nullptr)
        return st != ORV_OK ? st : ORV_E_INVAL;
    orv_obsd_list_res_t *res = xlate_res_of<orv_obsd_list_res_t>(w);
    rsp_t r = response(w);
    if ((st = orv_obsd_list_res_t_unmarshall(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    // Object entries carry only a number, so their group is the one the command addressed.
    return list_entries(w, res->count, res->form, a.max_entries, res->entries, w->obj_id.grp_id, a.get_attributes,
                        res->attr_sets);
}

orv_status_t orv_obsd_list_marked_xlate_response(orv_obsd_command_t *w)
{
    const orv_obsd_list_marked_t &a = w->cdb.args.list_marked;
    orv_status_t st = begin<orv_obsd_list_marked_res_t>(w);
    if (st != ORV_OK || w->res == nullptr)
        return st != ORV_OK ? st : ORV_E_INVAL;
    orv_obsd_list_marked_res_t *res = xlate_res_of<orv_obsd_list_marked_res_t>(w);
    rsp_t r = response(w);
    if ((st = orv_obsd_list_marked_res_t_unmarshall(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    // The null spec turns attributes off, so the ids lie back to back from offset 16.
    return list_entries(w, res->count, res->form, a.max_entries, res->entries, 0, nullptr, nullptr);
}

orv_status_t orv_obsd_read_map_xlate_response(orv_obsd_command_t *w)
{
    orv_status_t st = begin<orv_obsd_read_map_res_t>(w);
    if (st != ORV_OK || w->res == nullptr)
        return st != ORV_OK ? st : ORV_E_INVAL;
    orv_obsd_read_map_res_t *res = xlate_res_of<orv_obsd_read_map_res_t>(w);
    rsp_t r = response(w);
    if ((st = orv_obsd_read_map_res_t_unmarshall(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    // The map begins after 12 bytes of parameters.
    return map_entries(w, res->count, w->cdb.args.read_map.max_entries, 12, &res->map);
}

orv_status_t orv_obsd_diff_read_xlate_response(orv_obsd_command_t *w)
{
    orv_status_t st = begin<orv_obsd_diff_read_res_t>(w);
    if (st != ORV_OK || w->res == nullptr)
        return st != ORV_OK ? st : ORV_E_INVAL;
    orv_obsd_diff_read_res_t *res = xlate_res_of<orv_obsd_diff_read_res_t>(w);
    rsp_t r = response(w);
    if ((st = orv_obsd_diff_read_res_t_unmarshall(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    // Here the map begins at 20, 8 bytes later than for READ_MAP.
    return map_entries(w, res->count, w->cdb.args.diff_read.max_entries, 20, &res->map);
}

/* The device's error list: an array the caller frees (capacity entries). */
orv_status_t orv_obsd_get_errors_xlate_response(orv_obsd_command_t *w)
{
    orv_status_t st = begin<orv_obsd_get_errors_res_t>(w);
    if (st != ORV_OK || w->res == nullptr)
        return st != ORV_OK ? st : ORV_E_INVAL;
    orv_obsd_get_errors_res_t *res = xlate_res_of<orv_obsd_get_errors_res_t>(w);
    // Cleared before the first step below that can fail, so later error returns leave no stale
    // pointer for the caller to free. When the status itself is an error, the return above leaves
    // these fields as the caller had them.
    res->entries = nullptr;
    res->capacity = 0;
    rsp_t r = response(w);
    if ((st = orv_obsd_get_errors_res_t_unmarshall(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    if (res->count == 0)
        return ORV_OK;
    // Tested before allocating, so a count the response cannot hold never sizes an allocation.
    // count goes back to 0 to agree with the null array.
    if (4 + (orv_uint64_t)res->count * ORV_OBSD_ERROR_ENTRY_LEN > r.size) {
        res->count = 0;
        return ORV_E_BUF_TOO_SMALL;
    }
    size_t bytes = (size_t)res->count * sizeof(orv_stor_obj_id_t);
    res->entries = static_cast<orv_stor_obj_id_t *>(orv_obsd_client_malloc(bytes, 0, ORV_FILE_LINE));
    if (res->entries == nullptr) {
        res->count = 0;
        return ORV_E_NOMEM;
    }
    // Set only once the array exists, so capacity describes memory the caller now owns.
    res->capacity = res->count;
    const orv_uint8_t *p = r.p + 4;
    // Entries start after the 4-byte count and are stepped by their length on the wire, not by the
    // size of the record they fill. Each gives a 32-bit group, then a 64-bit object number at 4;
    // the device comes from the command.
    for (orv_uint32_t i = 0; i < res->count; i++, p += ORV_OBSD_ERROR_ENTRY_LEN) {
        res->entries[i].dev_id = w->obj_id.dev_id;
        res->entries[i].grp_id = orv_obsd_get32(p);
        res->entries[i].obj_id = orv_obsd_get64(p + 4);
    }
    return ORV_OK;
}

orv_status_t orv_obsd_setattr_multi_xlate_response(orv_obsd_command_t *w)
{
    orv_status_t st = begin<orv_obsd_setattr_multi_res_t>(w);
    if (st != ORV_OK || w->res == nullptr)
        return st != ORV_OK ? st : ORV_E_INVAL;
    orv_obsd_setattr_multi_res_t *res = xlate_res_of<orv_obsd_setattr_multi_res_t>(w);
    rsp_t r = response(w);
    if ((st = orv_obsd_setattr_multi_res_t_unmarshall(r.p, r.end(), res, nullptr)) != ORV_OK)
        return st;
    // capacity is the caller's: with 0 only the parameters are delivered, and neither the entries
    // nor their fit is looked at.
    if (res->capacity == 0)
        return ORV_OK;
    /* The entries may end exactly where the response does. */
    if (4 + 8 * (orv_uint64_t)res->count > r.size || res->count > res->capacity || res->entries == nullptr)
        return ORV_E_NOMEM;
    // By now count fits both the array and the response. Each entry is 8 bytes after the leading
    // 4, so entry 2 is read at 20 and three entries need 28 bytes.
    for (orv_uint32_t i = 0; i < res->count; i++)
        res->entries[i] = orv_obsd_get64(r.p + 4 + 8 * (size_t)i);
    return ORV_OK;
}
