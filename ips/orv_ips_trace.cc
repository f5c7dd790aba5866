/*
 * The transport's trace records: module controls, header, SCSI command and
 * flow records. A failed insertion is logged once per run of failures
 * (the log toggle), never returned.
 */
#include "ips/orv_ips_trace.h"

#include <string.h>

#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"
#include "net/orv_sock_sys.h"

// Builds fixed-layout trace records on the stack and inserts them under the module id of the "ips"
// control. orv_ips_trace_init starts the trace facility and creates both controls, and has to run
// before the writers, which take their id from the control. The writers return nothing: a failed
// insertion shows only in the log, where one toggle shared by the lookup and all writers limits
// repeated messages.
orv_trace_module_control_t orv_ips_trace_ctrl;
orv_trace_module_control_t orv_ips_debug_trace_ctrl;

namespace {

// True means that the next failed insertion may be logged. It is shared, so a failure in one
// writer also silences the others until something sets it again, such as a header or command
// record that goes in.
orv_bool_t orv_ips_trace_log_toggle = ORV_TRUE;

orv_status_t orv_ips_trace_control(const char *name, orv_trace_module_control_t *tmc, orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_trace_module_control_create(name, tmc);
    if (st != ORV_OK)
        return st;
    // The control's destruction is tied to the shutdown list as soon as the control exists, so
    // callers have nothing to undo themselves.
    return orv_shutdown_proc(sl, nullptr, orv_trace_module_control_destroy_auto, tmc);
}

} // namespace

orv_status_t orv_ips_trace_init(orv_shutdown_list_t *sl)
{
    orv_status_t st = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown);
    if (st != ORV_OK)
        return st;
    orv_ips_trace_log_toggle = ORV_TRUE;
    if ((st = orv_ips_trace_control("ips", &orv_ips_trace_ctrl, sl)) != ORV_OK)
        return st;
    return orv_ips_trace_control("ips_debug", &orv_ips_debug_trace_ctrl, sl);
}

orv_trace_buf_t *orv_ips_trace_lookup_id(orv_uint32_t trace_id)
{
    orv_trace_buf_t *buf = orv_trace_ht_find(trace_id, ORV_TRUE);
    if (buf != nullptr) {
        orv_ips_trace_log_toggle = ORV_TRUE;
    } else {
        // Every failed lookup is logged, whatever the toggle says. Clearing it here also keeps the
        // next failed insertion out of the log.
        orv_ips_trace_log_toggle = ORV_FALSE;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "ips: trace id lookup failed\n");
    }
    return buf;
}

void _orv_ips_trace_header_core(const orv_uint8_t *header, orv_bool_t inbound)
{
    orv_ips_trace_data_rec_t rec;
    // The event code packs type, module and event: 10, 9 and 1 give 0x0A090001 for an inbound
    // header, and an outbound one gives 0x0A090000.
    rec.code = ORV_IPS_TRACE_EVENT(10, 9, inbound ? ORV_IPS_TRACE_HEADER_IN : ORV_IPS_TRACE_HEADER_OUT);
    rec.magic = 0xCAFE;
    rec.cycles = orv_sys_read_cycle_counter_64();
    orv_thread_ctxid_get(&rec.ctxid);
    rec.length = rec.captured_length = 48;
    orv_uint32_t id = orv_trace_module_id(&orv_ips_trace_ctrl);
    // The lock is held over both insertions, because the record and the 48 header bytes are
    // separate pieces that must lie next to each other, 32 + 48 = 80 bytes in all.
    orv_trace_lock();
    orv_status_t st = orv_trace_insert_with_lock_no_hdr(id, &rec, sizeof(rec));
    if (st == ORV_OK) {
        orv_ips_trace_log_toggle = ORV_TRUE;
        // Goes in only after its record did; header bytes without the record in front could not be
        // told apart by a reader.
        st = orv_trace_insert_with_lock_no_hdr(id, header, 48);
        if (st == ORV_OK) {
            orv_ips_trace_log_toggle = ORV_TRUE;
        } else if (orv_ips_trace_log_toggle) {
            orv_ips_trace_log_toggle = ORV_FALSE;
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "ips: trace insertion failure, data, length=~u, ~E\n", 48u, st);
        }
    } else if (orv_ips_trace_log_toggle) {
        orv_ips_trace_log_toggle = ORV_FALSE;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "ips: trace insertion failure, header, ~E\n", st);
    }
    orv_trace_unlock();
}

void _orv_ips_trace_scsi_cmd_core(const orv_uint8_t *header, orv_bool_t inbound, orv_socket_t *sock)
{
    orv_ips_trace_scsi_cmd_rec_t rec;
    memset((void *)&rec, 0, sizeof(rec));
    rec.hdr.event_code =
        ORV_IPS_TRACE_EVENT(10, 9, inbound ? ORV_IPS_TRACE_SCSI_CMD_IN : ORV_IPS_TRACE_SCSI_CMD_OUT);
    orv_thread_ctxid_get(&rec.hdr.ctxid);
    (void)orv_sock_sys_getname(sock, &rec.addr, ORV_TRUE);
    // Bytes 16 to 19 are copied as they are, so the tag stays in wire order.
    memcpy(&rec.itt, header + 16, 4);
    orv_status_t st = orv_trace_insert(orv_trace_module_id(&orv_ips_trace_ctrl), &rec, sizeof(rec));
    if (st == ORV_OK) {
        orv_ips_trace_log_toggle = ORV_TRUE;
    } else if (orv_ips_trace_log_toggle) {
        orv_ips_trace_log_toggle = ORV_FALSE;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "ips: trace insertion failue, data=%p, length=~u, ~E (%s:%d)\n",
                (void *)&rec, (unsigned)sizeof(rec), st, ORV_FILE_LINE);
    }
}

void _orv_ips_trace_flow(const orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common, orv_uint32_t code,
                         orv_status_t status, orv_uint32_t line, void *arg1, void *arg2)
{
    orv_ips_trace_flow_rec_t rec;
    memset((void *)&rec, 0, sizeof(rec));
    rec.hdr.event_code = ORV_IPS_TRACE_EVENT(10, 9, ORV_IPS_TRACE_FLOW);
    rec.code = code;
    rec.sid = sidref != nullptr ? sidref->id_s : 0;
    // The flag lets a reader tell an absent command from one whose fields are all zero.
    if (common != nullptr) {
        rec.cmd_common_exists = 1;
        rec.cmd_common = *common;
    }
    // Only for these three points do arg1 and arg2 point to the numbers and queues records. For
    // other codes they are stored as bare values and must not be followed.
    if (code >= ORV_IPS_TRACE_FLOW__TX_SCHED_FLOW_CHECK_PTR && code <= ORV_IPS_TRACE_FLOW__TX_SCHED_DEQUEUE_AND_SEND) {
        if (arg1 != nullptr) {
            const orv_ips_trace_flow_numbers_t *n = (const orv_ips_trace_flow_numbers_t *)arg1;
            rec.session_cmd_rn = n->cmd_rn;
            rec.session_exp_stat_rn = n->exp_stat_rn;
            rec.session_exp_cmd_rn = n->exp_cmd_rn;
            rec.session_max_cmd_rn = n->max_cmd_rn;
        }
        if (arg2 != nullptr) {
            const orv_ips_trace_flow_queues_t *q = (const orv_ips_trace_flow_queues_t *)arg2;
            rec.pending = q->pending;
            rec.flow_ctrl_queue_head = q->flow_ctrl_queue_head;
            rec.immediate_queue_head = q->immediate_queue_head;
            rec.data_queue_head = q->data_queue_head;
        }
    }
    rec.status = status;
    rec.line = line;
    rec.arg1 = arg1;
    rec.arg2 = arg2;
    orv_status_t st = orv_trace_insert(orv_trace_module_id(&orv_ips_trace_ctrl), &rec, sizeof(rec));
    if (st == ORV_OK)
        return;
    if (orv_ips_trace_log_toggle) {
        orv_ips_trace_log_toggle = ORV_FALSE;
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "ips: trace insertion failure data=%p, length=~u ~E ~F\n",
                (void *)&rec, (unsigned)sizeof(rec), st);
    } else {
        orv_ips_trace_log_toggle = ORV_TRUE;
    }
}
