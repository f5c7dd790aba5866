/* The object-storage client's trace records (see orv_obsd_trace.h). */
#include "obsd/client/orv_obsd_trace.h"

#include <string.h>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "obsd/client/orv_obsd_op_info.h"

// Builds trace records on the stack and inserts them under the id of this one control, which the
// init function has to create first. Each writer zeroes its record, fills it and passes the
// insertion's result to a shared helper that limits logging, so callers get no status back.
// Command blocks, capabilities and data go out as a fixed header followed by the payload bytes,
// the other kinds as a single fixed record. The writers do not test the control's bits themselves.
orv_trace_module_control_t orv_obsd_trace_ctrl;

namespace {

constexpr orv_uint32_t MOD_OBSD = 12, MOD_DATA = 0, TRUNCATED = 256;

/* Shared by every writer: only the first failure after a success logs. */
orv_bool_t orv_obsd_trace_log_toggle = ORV_TRUE;

// Takes the result of each insertion and logs on the change from success to failure: three
// failures, a success and another failure give two log lines. The value of len also selects the
// argument list, so fmt must match it: with 0 it may consume only the status, otherwise length,
// status, file and line in that order.
void note(orv_status_t st, const char *fmt, orv_uint32_t len, const char *file, int line)
{
    if (st == ORV_OK) {
        orv_obsd_trace_log_toggle = ORV_TRUE;
        return;
    }
    if (!orv_obsd_trace_log_toggle)
        return;
    orv_obsd_trace_log_toggle = ORV_FALSE;
    if (len != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, fmt, len, st, file, line);
    else
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, fmt, st);
}

orv_uint32_t id() { return orv_trace_module_id(&orv_obsd_trace_ctrl); }

void data_record(orv_uint32_t event, orv_uint64_t dev_id, orv_uint32_t sid, const void *bytes, orv_uint32_t len,
                 orv_uint32_t captured)
{
    // An empty payload leaves no record at all, not even a header.
    if (len == 0)
        return;
    orv_obsd_trace_data_rec_t rec;
    // Clears padding and unset header fields too, so that no leftover stack bytes reach the trace
    // file.
    memset((void *)&rec, 0, sizeof rec);
    rec.hdr.event_code = orv_obsd_trace_event(MOD_DATA, event);
    rec.sid = sid;
    rec.dev_id = dev_id;
    // Both lengths are stored so that a reader can tell a shortened payload and knows how many
    // bytes follow the header.
    rec.length = len;
    rec.captured_length = captured;
    // Built back to front because the head entry holds the tail's address. The cast only fits the
    // entry's non-const pointer.
    orv_trace_sg_entry_t tail = {const_cast<void *>(bytes), captured, nullptr};
    orv_trace_sg_entry_t head = {&rec, sizeof rec, &tail};
    note(orv_trace_sg_insert(id(), &head), "obsd: trace insertion failure, header, ~E\n", 0, nullptr, 0);
}

} // namespace

orv_status_t orv_obsd_trace_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown);
    if (st != ORV_OK)
        return st;
    // Re-arms the log, so a run that ended in failures does not silence the first failure after a
    // new start.
    orv_obsd_trace_log_toggle = ORV_TRUE;
    if ((st = orv_trace_module_control_create("obsd_client", &orv_obsd_trace_ctrl)) != ORV_OK)
        return st;
    // Destruction is registered only once the control exists. On an earlier failure this function
    // returns at once and undoes nothing itself.
    return orv_shutdown_proc(sl, nullptr, orv_trace_module_control_destroy_auto, &orv_obsd_trace_ctrl);
}

void orv_obsd_trace_calls_command(const orv_obsd_command_t *wd)
{
    // An action code without an entry still gets a record, with event number 0 (code 0x080C0000)
    // and all argument bytes zero.
    const orv_obsd_op_info_t *op = orv_obsd_op_info_get(wd->cdb.action_code);
    orv_obsd_trace_call_rec_t rec;
    memset((void *)&rec, 0, sizeof rec);
    rec.hdr.event_code = orv_obsd_trace_event(MOD_OBSD, op != nullptr ? op->trace_call_type : 0);
    rec.dev_id = wd->obj_id.dev_id;
    orv_uint32_t n = op != nullptr ? op->trace_args_size : 0;
    // The table's size is cut to the record's 80 bytes and then to the command's own argument
    // area, so the copy overruns neither. Bytes past n stay zero.
    if (n > sizeof rec.args)
        n = sizeof rec.args;
    if (n > sizeof wd->cdb.args)
        n = sizeof wd->cdb.args;
    memcpy(rec.args, &wd->cdb.args, n);
    note(orv_trace_insert(id(), &rec, sizeof rec), "obsd: trace insertion failure, ~E\n", 0, nullptr, 0);
}

void _orv_obsd_trace_cdb_core(orv_uint64_t dev_id, orv_uint32_t sid, const void *bytes, orv_uint32_t len)
{
    data_record(ORV_OBSD_TRACE_CDB, dev_id, sid, bytes, len, len);
}

void _orv_obsd_trace_cap_core(orv_uint64_t dev_id, orv_uint32_t sid, const void *bytes, orv_uint32_t len)
{
    data_record(ORV_OBSD_TRACE_CAP, dev_id, sid, bytes, len, len);
}

void _orv_obsd_trace_data_core(orv_uint64_t dev_id, orv_uint32_t sid, const void *bytes, orv_uint32_t len,
                               orv_bool_t truncate, orv_bool_t data_in)
{
    // With truncate set, 1000 bytes are captured as 256 while the recorded length stays 1000;
    // exactly 256 bytes are kept whole.
    orv_uint32_t captured = truncate && len > TRUNCATED ? TRUNCATED : len;
    data_record(data_in ? ORV_OBSD_TRACE_DATA_IN : ORV_OBSD_TRACE_DATA_OUT, dev_id, sid, bytes, len, captured);
}

void _orv_obsd_trace_req_rsp_core(orv_uint32_t event, orv_uint32_t action, orv_bool_t sync, orv_uint32_t sid,
                                  orv_uint32_t itt, orv_uint64_t offset, orv_uint64_t length)
{
    orv_obsd_trace_req_rsp_rec_t rec;
    memset((void *)&rec, 0, sizeof rec);
    // The event number comes from the caller and is stored unchecked; requests and responses share
    // this layout.
    rec.hdr.event_code = orv_obsd_trace_event(MOD_OBSD, event);
    rec.action = action;
    rec.sync = sync ? 1 : 0;
    rec.sid = sid;
    rec.itt = itt;
    rec.offset = offset;
    rec.length = length;
    note(orv_trace_insert(id(), &rec, sizeof rec),
         "obsd_client: trace insertion failure for req/rsp length=~u ~E (%s:%d)\n", sizeof rec, ORV_FILE_LINE);
}

void _orv_obsd_trace_api_call(orv_uint32_t action, orv_uint32_t extra)
{
    orv_obsd_trace_api_call_rec_t rec;
    memset((void *)&rec, 0, sizeof rec);
    rec.hdr.event_code = orv_obsd_trace_event(MOD_OBSD, ORV_OBSD_TRACE_API);
    rec.action = action;
    rec.extra = extra;
    note(orv_trace_insert(id(), &rec, sizeof rec),
         "obsd_client: trace insertion failure for api call length=~u ~E (%s:%d)\n", sizeof rec, ORV_FILE_LINE);
}

// The status argument is used by the three status kinds only; a retry record takes its status from
// the command. The command must not be null for any kind that is written.
void _orv_obsd_trace_misc(orv_uint32_t kind, const orv_obsd_command_t *wd, orv_status_t status)
{
    orv_obsd_trace_misc_rec_t rec;
    memset((void *)&rec, 0, sizeof rec);
    // The kind is sorted out before anything is inserted, so an unknown one, including the start
    // kind 1, leaves no partial record.
    switch (kind) {
    case ORV_OBSD_TRACE_MISC_EXTRA_BEFORE_RETRY:
        rec.u.before_retry.status = wd->status;
        rec.u.before_retry.retries = wd->retries;
        rec.u.before_retry.cmd_result_status = wd->results.status;
        rec.u.before_retry.cmd_sense_asc = wd->sense.asc;
        rec.u.before_retry.cmd_sense_ascq = wd->sense.ascq;
        break;
    case ORV_OBSD_TRACE_MISC_EXTRA_SCSI_EXT:
        rec.u.scsi_ext.edtl = wd->edtl;
        rec.u.scsi_ext.bdtl = wd->bdtl;
        // Pointers are recorded as addresses; the buffers behind them are not read.
        rec.u.scsi_ext.imm_buf_ptr = wd->imm_buf;
        rec.u.scsi_ext.imm_sge = wd->imm_sge;
        rec.u.scsi_ext.ips_data_out_ptr = wd->data_out.ptr;
        rec.u.scsi_ext.data_in_ptr = wd->data_in.ptr;
        rec.u.scsi_ext.resp_sge = wd->resp_sge;
        rec.u.scsi_ext.data_out_sge = wd->data_out_sge;
        break;
    case ORV_OBSD_TRACE_MISC_EXTRA_IPS_STATUS:
    case ORV_OBSD_TRACE_MISC_EXTRA_ASYNC_STATUS:
    case ORV_OBSD_TRACE_MISC_EXTRA_XLATE_STATUS:
        rec.u.status.status = status;
        break;
    default:
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "obsd_client: trace misc extra ~u invalid. Skip this record.\n", kind);
        return;
    }
    rec.hdr.event_code = orv_obsd_trace_event(MOD_OBSD, ORV_OBSD_TRACE_MISC);
    rec.action_code = wd->cdb.action_code;
    // Stored as an address only, which lets a reader match records of the same command; the
    // command is not changed through it.
    rec.wire_data = const_cast<orv_obsd_command_t *>(wd);
    rec.extra = kind;
    note(orv_trace_insert(id(), &rec, sizeof rec),
         "obsd_client: trace insertion failure for misc length=~u ~E (%s:%d)\n", sizeof rec, ORV_FILE_LINE);
}
