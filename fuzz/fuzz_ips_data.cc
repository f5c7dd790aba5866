/*
 * The storage transport's data-path readers on arbitrary bytes: the SCSI
 * response, data-in and R2T readers of an initiator and the SCSI command
 * reader of a target. The first byte picks the reader and the size of the
 * command's input buffer, the next 48 are the header (its opcode forced to
 * the reader's), the rest is the data segment, in an exact-size block so
 * that a read past it is caught. A protocol error aborts the session; the
 * next input gets a fresh one.
 */
#include "fuzz/orv_fuzz_codec.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_wire_data.h"

namespace {

orv_ips_id_table_t *sessions()
{
    return &orv_ips_ctx.nexus.session_table;
}

/* A session of the kind in the session table; a new one when the last was
 * aborted. */
orv_ips_session_id_t orv_fuzz_session(orv_ips_device_type_t type)
{
    static bool started = (orv_fuzz_runtime(), orv_fuzz_check(orv_ips_init() == ORV_OK), true);
    (void)started;
    static orv_ips_session_id_t ids[2];
    orv_ips_session_id_t &sid = ids[type == ORV_IPS_DEVICE_INITIATOR];
    if (sid != 0) {
        orv_ips_idref_t r;
        orv_ips_idref_init(&r, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
        if (orv_ips_idref_ref(sessions(), &r) == ORV_OK) {
            orv_ips_idref_unref(sessions(), &r);
            return sid;
        }
    }
    orv_ips_session_ctx_t *s =
        (orv_ips_session_ctx_t *)orv_malloc(sizeof(orv_ips_session_ctx_t), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_fuzz_check(s != nullptr && orv_ips_nexus_session_create(s, type) == ORV_OK);
    if (type == ORV_IPS_DEVICE_INITIATOR) {
        orv_fuzz_check(orv_ips_nexus_isid_get(&s->isid) == ORV_OK);
        sid = s->isid;
    } else {
        orv_fuzz_check(orv_ips_nexus_tsid_get(&s->tsid) == ORV_OK);
        sid = s->tsid;
    }
    orv_fuzz_check(orv_ips_idref_insert(sessions(), ORV_IPS_IDREF_TYPE_SESSION, sid, 0, s, ORV_FALSE) == ORV_OK);
    return sid;
}

/* A command descriptor standing for the SCSI command the PDU answers. */
orv_ips_cmd_desc_t *orv_fuzz_command(orv_ips_idref_t *sidref, orv_ips_idref_t *ref)
{
    orv_ips_idref_init(ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_fuzz_check(orv_ips_cmd_get_impl(sidref, ORV_IPS_CMD_DESC_TYPE_NOP, ORV_IPS_IDREF_TYPE_CMD, ref, nullptr,
                                        ORV_FILE_LINE) == ORV_OK);
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref->ptr;
    cd->request_opcode = ORV_IPS_OP_SCSI_CMD;
    return cd;
}

/* The command ended as the receive side ends it. */
void orv_fuzz_finish(orv_ips_idref_t *sidref, orv_ips_idref_t *ref)
{
    (void)orv_ips_cmd_done(ref, ORV_OK);
    orv_ips_nexus_itt_release_impl(sidref, ORV_IPS_IDREF_TYPE_CMD, ref);
    orv_ips_idref_unref(orv_ips_cmd_table(), ref);
}

void orv_fuzz_response(orv_ips_idref_t *sidref, orv_uint8_t *h, orv_ips_buffer_t *seg)
{
    orv_ips_idref_t ref;
    orv_ips_cmd_desc_t *cd = orv_fuzz_command(sidref, &ref);
    orv_ips_scsi_cmd_results_t res;
    cd->results.scsi = &res;
    memcpy(cd->static_header, h, ORV_IPS_HEADER_SIZE);
    cd->wire_buf.header = {cd->static_header, ORV_IPS_HEADER_SIZE};
    orv_ips_buffer_t given = *seg;
    orv_status_t st = orv_ips_wire_scsi_cmd_rsp_in(sidref, &ref, seg);
    orv_fuzz_check(st == ORV_OK || st == ORV_IPS_E_BAD_SCSI_FLAGS || st == ORV_IPS_E_BAD_HEADER);
    orv_fuzz_check(ref.lock_count == 0);
    if (st == ORV_OK) {
        /* What the caller is handed lies inside the segment. */
        const orv_uint8_t *lo = (const orv_uint8_t *)given.ptr, *hi = lo + given.size;
        for (const orv_ips_buffer_t *b : {&res.rsp_data, &res.sense_data})
            orv_fuzz_check(b->ptr == nullptr || ((const orv_uint8_t *)b->ptr >= lo &&
                                                 (const orv_uint8_t *)b->ptr + b->size <= hi));
        /* A segment taken is emptied in the caller's record; handed to
         * the result record, it is the caller's to give back whole. */
        orv_fuzz_check(given.ptr == nullptr || seg->ptr == nullptr);
        if (res.rsp_data.ptr != nullptr || res.sense_data.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&given);
    }
    orv_fuzz_finish(sidref, &ref);
}

void orv_fuzz_data_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common, orv_ips_buffer_t *hb,
                      orv_uint32_t room)
{
    orv_ips_idref_t ref;
    static orv_uint8_t dest[4096];
    orv_ips_cmd_desc_t *cd = orv_fuzz_command(sidref, &ref);
    cd->request.scsi.data_in = {dest, room};
    orv_fuzz_check(orv_ips_idref_s_cmd_lock(sidref, &ref) == ORV_OK);
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_uint32_t len = 0, off = 0;
    orv_ips_idref_t data;
    orv_status_t st = orv_ips_wire_data_t2i_in(s, &s->connection, cd, common, hb, &len, &off, &data);
    orv_ips_idref_s_cmd_unlock(sidref, &ref);
    orv_fuzz_check(st == ORV_OK || st == ORV_IPS_E_BUFFER_OVERFLOW);
    if (st == ORV_OK) {
        orv_fuzz_check((orv_uint64_t)off + len <= room);
        orv_fuzz_finish(sidref, &data);
    }
    orv_fuzz_finish(sidref, &ref);
}

void orv_fuzz_r2t(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common, orv_ips_buffer_t *hb)
{
    orv_ips_idref_t ref;
    (void)orv_fuzz_command(sidref, &ref);
    orv_ips_idref_t r2t;
    orv_status_t st = orv_ips_wire_r2t_in(sidref, &ref, common, hb, &r2t);
    orv_fuzz_check(st == ORV_OK || (st == ORV_IPS_E_BAD_HEADER && common->length != 0));
    if (st == ORV_OK)
        orv_fuzz_finish(sidref, &r2t);
    orv_fuzz_finish(sidref, &ref);
}

void orv_fuzz_command_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common, orv_ips_buffer_t *hb,
                         orv_ips_buffer_t *seg)
{
    orv_ips_idref_t ref;
    orv_status_t st = orv_ips_wire_scsi_cmd_in(sidref, common, hb, seg, &ref);
    orv_fuzz_check(st == ORV_OK || st == ORV_IPS_E_CMD_RETRY || st == ORV_IPS_E_BAD_HEADER ||
                   st == ORV_IPS_E_CMD_IN_TABLE);
    if (st == ORV_OK) {
        seg->ptr = nullptr; /* the command's now */
        orv_fuzz_finish(sidref, &ref);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + ORV_IPS_HEADER_SIZE)
        return 0;
    orv_uint8_t pick = data[0] & 3;
    static const orv_uint8_t opcodes[] = {ORV_IPS_OP_SCSI_RSP, ORV_IPS_OP_DATA_READ, ORV_IPS_OP_R2T,
                                          ORV_IPS_OP_SCSI_CMD};
    bool target = pick == 3;
    orv_ips_session_id_t sid = orv_fuzz_session(target ? ORV_IPS_DEVICE_TARGET : ORV_IPS_DEVICE_INITIATOR);
    orv_uint8_t *h = (orv_uint8_t *)malloc(ORV_IPS_HEADER_SIZE);
    memcpy(h, data + 1, ORV_IPS_HEADER_SIZE);
    h[0] = opcodes[pick];
    orv_ips_buffer_t hb = {h, ORV_IPS_HEADER_SIZE}, seg = {nullptr, 0};
    size_t rest = size - 1 - ORV_IPS_HEADER_SIZE;
    if (rest != 0) {
        orv_fuzz_check(orv_ips_mem_generic_buf_get((orv_uint32_t)rest, &seg) == ORV_OK);
        memcpy(seg.ptr, data + 1 + ORV_IPS_HEADER_SIZE, rest);
    }
    orv_ips_idref_t sidref;
    orv_ips_idref_init(&sidref, ORV_IPS_IDREF_TYPE_SESSION, sid, 0, nullptr);
    orv_ips_cmd_common_t common;
    orv_fuzz_check(orv_ips_wire_header_in(&sidref, h, &common) == ORV_OK);
    switch (pick) {
    case 0:
        orv_fuzz_response(&sidref, h, &seg);
        break;
    case 1:
        orv_fuzz_data_in(&sidref, &common, &hb, (orv_uint32_t)(data[0] >> 2) * 64);
        break;
    case 2:
        orv_fuzz_r2t(&sidref, &common, &hb);
        break;
    default:
        orv_fuzz_command_in(&sidref, &common, &hb, &seg);
        break;
    }
    orv_ips_idref_unref(sessions(), &sidref);
    if (seg.ptr != nullptr)
        orv_ips_mem_generic_buf_put(&seg);
    free(h);
    return 0;
}
