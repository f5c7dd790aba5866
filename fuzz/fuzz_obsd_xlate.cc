/*
 * Every command's response translation over a device's arbitrary answer:
 * byte 0 picks the command, byte 1 the status byte (its value / 6: bytes
 * of the transfer the device reports not sent, 42 past any transfer),
 * bytes 2-3 the sense, byte 4 the length asked (READ, WRX) and whether
 * attributes are asked;
 * the rest is the response, received as the command would receive it
 * (READ and WRX: the first 4 bytes, the caller's data, the rest). Nothing
 * may be read outside the response or the caller's buffers, and every
 * attribute set and error list taken is given back.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/orv_fuzz_codec.h"
#include "fuzz/orv_fuzz_sm_attr.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_res.h"

namespace {

constexpr orv_uint32_t ENTRIES = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (orv_fuzz_runtime(), orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr),
                           orv_fuzz_check(orv_sm_common_init() == ORV_OK), orv_fuzz_check(orv_obsd_attr_init() == ORV_OK),
                           orv_obsd_op_info_init(), true);
    (void)started;
    if (size < 5)
        return 0;
    const orv_obsd_op_info_t *op = orv_obsd_op_info_get(data[0] % ORV_OBSD_OP_INFO_COUNT);
    if (op->xlate_response == nullptr)
        return 0;
    const orv_uint64_t before = orv_fuzz_sm_attr_taken();
    static orv_obsd_command_t w;
    memset((void *)&w, 0, sizeof w);
    w.cdb.action_code = (orv_obsd_action_t)(data[0] % ORV_OBSD_OP_INFO_COUNT);
    w.results.status = data[1] % 6;
    const orv_uint32_t unsent = data[1] / 6 == 42 ? 0xFFFFFFFFu : data[1] / 6;
    w.sense_otw = data + 2;
    w.obj_id = {7, 8, 9};
    const orv_uint32_t asked = data[4] & 0x7f;
    const bool attrs = (data[4] & 0x80) != 0;

    /* The response in a buffer of its own size (at least the 4-byte head). */
    size_t rsp_len = size - 5 < 4 ? 4 : size - 5;
    uint8_t *rsp = (uint8_t *)calloc(rsp_len, 1);
    memcpy(rsp, data + 5, size - 5);
    std::vector<uint8_t> caller(asked + 1);
    orv_sg_entry_t rest = {rsp + 4, rsp_len - 4, nullptr};
    orv_sg_entry_t mine = {caller.data(), asked, &rest};
    w.data_in = orv_ips_buffer_t{rsp, (orv_uint32_t)rsp_len};
    w.data_in_len = (orv_uint32_t)rsp_len;

    orv_sm_attr_spec_t spec;
    orv_sm_attr_spec_init(&spec);
    spec.type = ORV_STOR_OBJ_TYPE_OBJ;
    spec.u.obj.common_max_vers = 1;
    spec.u.obj.common = 0xFFFF;
    orv_sm_attr_set_t got, sets[ENTRIES];
    orv_sm_attr_set_init(&got);
    for (auto &s : sets)
        orv_sm_attr_set_init(&s);
    orv_stor_obj_id_t entries[ENTRIES];
    orv_uint64_t values[ENTRIES];
    orv_obsd_data_type_map_t maps[ENTRIES];
    orv_obsd_cmd_res_t res;
    memset(&res, 0, sizeof res);

    orv_obsd_cmd_args_t &a = w.cdb.args;
    const orv_sm_attr_spec_t *get = attrs ? &spec : nullptr;
    w.cdb.get_attr_list_length = attrs ? 8 : 0;
    switch (w.cdb.action_code) {
    case ORV_OBSD_READ:
        a.read.length = asked;
        a.read.get_attributes = get;
        res.read.sg = &mine;
        res.read.attributes = &got;
        w.data_in_sge = &mine;
        break;
    case ORV_OBSD_WRX:
        a.wrx.length = asked;
        a.wrx.get_attributes = get;
        res.wrx.sg = &mine;
        res.wrx.attributes = &got;
        w.data_in_sge = &mine;
        break;
    case ORV_OBSD_LIST:
        a.list.max_entries = ENTRIES;
        a.list.get_attributes = get;
        res.list.entries = entries;
        res.list.attr_sets = (data[4] & 1) ? sets : nullptr;
        break;
    case ORV_OBSD_LIST_MARKED:
        a.list_marked.max_entries = ENTRIES;
        res.list_marked.entries = entries;
        break;
    case ORV_OBSD_READ_MAP:
        a.read_map.max_entries = ENTRIES;
        res.read_map.map = {ENTRIES, maps};
        break;
    case ORV_OBSD_DIFF_READ:
        a.diff_read.max_entries = ENTRIES;
        res.diff_read.map = {ENTRIES, maps};
        break;
    case ORV_OBSD_SETATTR_MULTI:
        res.setattr_multi.capacity = data[4] % (ENTRIES + 1);
        res.setattr_multi.entries = values;
        break;
    default:
        /* Every other command's request sits where its record keeps it;
         * the result's set is the second word of the records that have
         * one, or absent. */
        a.create.get_attributes = get;
        a.create_group.get_attributes = get;
        a.clone_group.get_attributes = get;
        a.setattr.get_attributes = get;
        a.clear.get_attributes = get;
        a.clone.get_attributes = get;
        a.append.get_attributes = get;
        a.replace.get_attributes = get;
        switch (w.cdb.action_code) {
        case ORV_OBSD_CREATE_GROUP:
        case ORV_OBSD_CLONE_GROUP: res.create_group.attributes = &got; break;
        case ORV_OBSD_CREATE: res.create.attributes = &got; break;
        case ORV_OBSD_SETATTR:
        case ORV_OBSD_CLEAR: res.setattr.attributes = &got; break;
        case ORV_OBSD_GETATTR:
        case ORV_OBSD_REPLACE: res.getattr.attributes = &got; break;
        case ORV_OBSD_CLONE: res.clone.attributes = &got; break;
        case ORV_OBSD_WRITE:
        case ORV_OBSD_XOR_WRITE: res.write.attributes = &got; break;
        case ORV_OBSD_APPEND: res.append.attributes = &got; break;
        default: break;
        }
        break;
    }
    w.res = &res;
    /* The response comes as data-in, after the caller's data for READ and
     * WRX, as the request functions ask for it. */
    const bool around = w.cdb.action_code == ORV_OBSD_READ || w.cdb.action_code == ORV_OBSD_WRX;
    w.bdtl = (orv_uint32_t)rsp_len + (around ? asked : 0);
    if (unsent != 0) {
        w.results.flags = ORV_IPS_SCSI_XFER_BIDI_UNDERFLOW;
        w.results.bidi_residual_count = unsent;
    }
    (void)op->xlate_response(&w);
    if (w.cdb.action_code == ORV_OBSD_GET_ERRORS && res.get_errors.entries != nullptr)
        orv_obsd_client_free(res.get_errors.entries, res.get_errors.capacity * sizeof(orv_stor_obj_id_t), 0,
                             ORV_FILE_LINE);
    orv_sm_attr_set_free(&got);
    for (auto &s : sets)
        orv_sm_attr_set_free(&s);
    orv_fuzz_check(orv_fuzz_sm_attr_taken() == before);
    free(rsp);
    return 0;
}
