/*
 * The command record's life: made once per caller item, set up before
 * each run, released after it (with the rerun after a residual overflow).
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "ips/orv_ips_mem.h"
#include "obsd/client/orv_obsd_client.h"
#include "obsd/client/orv_obsd_op_info.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/client/orv_obsd_trace.h"
#include "obsd/common/orv_obsd_res.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

// Setup stores this in the binding record together with a null entry, so a status left by an
// earlier run cannot pass for this run's.
constexpr orv_status_t BC_E_INVALIDATED = 12028;

/* The commands whose result value reads 0 unless the device set it. */
void clear_result_value(orv_obsd_command_t *wire)
{
    if (wire->res == nullptr)
        return;
    switch (wire->cdb.action_code) {
    case ORV_OBSD_SETATTR:
    case ORV_OBSD_CLEAR:
        static_cast<orv_obsd_setattr_res_t *>(wire->res)->value = 0;
        break;
    case ORV_OBSD_WRITE:
    case ORV_OBSD_XOR_WRITE:
        static_cast<orv_obsd_write_res_t *>(wire->res)->value = 0;
        break;
    case ORV_OBSD_APPEND:
        static_cast<orv_obsd_append_res_t *>(wire->res)->value = 0;
        break;
    case ORV_OBSD_WRX:
        static_cast<orv_obsd_wrx_res_t *>(wire->res)->value = 0;
        break;
    default:
        break;
    }
}

} // namespace

// On failure the pieces already made are released in reverse order, so destroy must not be called
// on a record whose init failed. Only the fields named here get a value: cdb, res, bc_res_p and
// retries stay as they were found.
orv_status_t orv_obsd_wire_data_init(orv_obsd_command_t *wire_data)
{
    memset(&wire_data->obj_id, 0, sizeof wire_data->obj_id);
    wire_data->param_buf = nullptr;
    wire_data->param_buf_size = 0;
    wire_data->data_in = orv_ips_buffer_t{};
    wire_data->deadline = orv_timespec_t{};
    wire_data->flags = 0;
    wire_data->internal_flags = 0;
    orv_status_t st = orv_ips_cmd_desc_init(&wire_data->cmd_desc_rec);
    if (st != ORV_OK)
        return st;
    if ((st = _orv_sys_mutex_init(&wire_data->alt_disp_mutex, "&wire_data->alt_disp_mutex")) != ORV_OK) {
        orv_ips_cmd_desc_destroy(&wire_data->cmd_desc_rec);
        return st;
    }
    if ((st = _orv_sys_cond_init(&wire_data->alt_disp_cond, "&wire_data->alt_disp_cond")) != ORV_OK) {
        orv_sys_mutex_destroy(&wire_data->alt_disp_mutex);
        orv_ips_cmd_desc_destroy(&wire_data->cmd_desc_rec);
        return st;
    }
    orv_timeout_elem_init(&wire_data->timeout);
    // The pointer leads into this same record, so a bytewise copy of the record would still point
    // at the first one's timer.
    wire_data->timeout_p = &wire_data->timeout;
    return ORV_OK;
}

// Only for a record whose init returned ORV_OK. The timer is cancelled before its element is
// uninitialised, so no pending timeout is left referring to a dead element.
void orv_obsd_wire_data_destroy(orv_obsd_command_t *wire_data)
{
    orv_timeout_cancel(&wire_data->timeout);
    orv_timeout_elem_uninit(&wire_data->timeout);
    orv_sys_mutex_destroy(&wire_data->alt_disp_mutex);
    orv_sys_cond_destroy(&wire_data->alt_disp_cond);
    orv_ips_cmd_desc_destroy(&wire_data->cmd_desc_rec);
}

// Takes void * so that it fits where a generic cleanup callback is expected; the argument must be
// an orv_obsd_command_t.
void orv_obsd_wire_data_shutdown_auto(void *wire_data)
{
    orv_obsd_wire_data_destroy(static_cast<orv_obsd_command_t *>(wire_data));
}

// Blanks what a run writes and keeps what the caller chose: the action code, cdb.args and res
// stay. retries and resid_extra are not touched either, so a rerun still sees what teardown
// recorded. bc_res_p must already point at a record, because it is written through below and
// teardown leaves it null.
void orv_obsd_setup_wire_data(orv_obsd_command_t *wire)
{
    if (orv_obsd_trace_on(ORV_OBSD_TRACE_BIT_CALLS))
        orv_obsd_trace_calls_command(wire);
    memset(&wire->cdb.cdb_header, 0, sizeof wire->cdb.cdb_header);
    // This function returns nothing, so an action code without an entry shows only as a null
    // next_step, with length 0 and no statistics.
    const orv_obsd_op_info_t *op = orv_obsd_op_info_get(wire->cdb.action_code);
    wire->fixed_command_length = op != nullptr ? op->fixed_command_length : 0;
    wire->next_step = op != nullptr ? op->request_fn : nullptr;
    wire->xlate_response = op != nullptr ? op->xlate_response : nullptr;
    wire->bc_flags = op != nullptr ? op->bc_flags : 0;
    wire->opstat = op != nullptr ? op->opstat : nullptr;
    if (wire->opstat != nullptr)
        orv_obsd_opstat_begin(&wire->op_timer, wire->opstat);
    wire->ips_timer_running = 0;
    wire->sid = 0;
    wire->bc_res_p->status = BC_E_INVALIDATED;
    wire->bc_res_p->binding_entry = nullptr;
    memset(&wire->cdb.sec_header, 0, sizeof wire->cdb.sec_header);
    wire->results = orv_ips_scsi_cmd_results_t{};
    wire->data_out = orv_ips_buffer_t{};
    wire->data_in = orv_ips_buffer_t{};
    wire->imm_desc = orv_ips_buffer_t{};
    wire->imm_buf = nullptr;
    memset(wire->local_sge, 0, sizeof wire->local_sge);
    wire->cdb_otw = nullptr;
    wire->cdb_length = 0;
    wire->param_buf = nullptr;
    wire->param_buf_size = 0;
    wire->param_len = wire->imm_len = wire->data_in_len = 0;
    wire->inline_sge_used = 0;
    wire->data_out_sge = wire->data_in_sge = wire->imm_sge = wire->resp_sge = nullptr;
    wire->status = ORV_OK;
    wire->sense = orv_obsd_native_sense_t{};
    ORV_ASSERT(!(wire->flags & 0x0001));
    wire->timeout_p = &wire->timeout;
    clear_result_value(wire);
    wire->delay = orv_timespec_t{};
    wire->flags |= ORV_OBSD_F_WIRE_SET_UP;
}

// Gives back what one run took and returns its status or, after a residual overflow, the status of
// a new run. With ORV_OBSD_F_KEEP_WIRE the set-up flag, the buffers of orv_obsd_mem_put and the
// running statistics are kept, while the binding and the response buffers are still released and
// no rerun happens.
orv_status_t orv_obsd_teardown_wire_data(orv_obsd_command_t *wire, orv_status_t st)
{
    ORV_ASSERT(wire->flags & 0x2000);
    orv_obsd_mem_put_sges(wire);
    if (!(wire->flags & ORV_OBSD_F_KEEP_WIRE)) {
        wire->flags &= ~ORV_OBSD_F_WIRE_SET_UP;
        orv_obsd_mem_put(wire);
        if (wire->opstat != nullptr) {
            orv_obsd_opstat_end(&wire->op_timer, wire->opstat, st);
            // Cleared so that a further teardown cannot end the same timing twice.
            wire->opstat = nullptr;
        }
    }
    orv_rm_bindcache_res_t *r = wire->bc_res_p;
    if (orv_obsd_holds_binding(r)) {
        // The command's status decides whether the binding is deprecated or simply released. A
        // failure of either call is only logged: st stays the outcome the caller sees.
        if (orv_obsd_status_should_deprecate_binding(st)) {
            orv_status_t dst = orv_obsd_bindcache_deprecate(r, wire->realm, 2);
            if (dst != ORV_OK)
                orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                        "orv_obsd_teardown_wire_data: could not deprecate_release binding ~p: ~E\n", r, dst);
        } else {
            orv_status_t rst = orv_obsd_bindcache_release(r);
            if (rst != ORV_OK)
                orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                        "orv_obsd_teardown_wire_data: could not release binding ~p: ~E\n", r, rst);
        }
    }
    // The binding has been given up, so the pointer must not outlive it; a rerun needs a new one
    // before setup.
    wire->bc_res_p = nullptr;
    orv_ips_mem_scsi_rsp_put(&wire->results.rsp_data, &wire->results.sense_data);
    // Emptied so that results no longer leads to memory already given back. The residual counts in
    // results are plain numbers and are still read below.
    wire->results.rsp_data = orv_ips_buffer_t{};
    wire->results.sense_data = orv_ips_buffer_t{};
    if (wire->flags & ORV_OBSD_F_KEEP_WIRE)
        return st;
    ORV_ASSERT((wire->internal_flags & 0x0004) != 0);
    wire->internal_flags &= ~ORV_OBSD_IF_IN_FLIGHT;
    /* Run again only after an overflow the transport reported: the same
     * status from the binding names no residual to allow for. An overflow
     * comes with the device's answer, so the command was carried out: one
     * that must not run twice ends with it. */
    bool overflow = (st == 7532 && (wire->results.flags & 0x2)) ||
                    (st == 7533 && wire->cmd_desc_rec.response.scsi.bidi_ro);
    if (overflow && wire->retries <= ORV_OBSD_MAX_RETRIES && !orv_obsd_sent_once_only(wire->cdb.action_code)) {
        // Taken before the rerun because setup clears results. With 100 bytes over, resid_extra
        // becomes 100 for the next run to allow for. The count goes up before the call, since the
        // rerun ends in a teardown that tests it again.
        wire->resid_extra = st == 7532 ? wire->results.brc : wire->cmd_desc_rec.response.scsi.bidi_residual_count;
        wire->retries++;
        return orv_obsd_command_internal(wire);
    }
    return st;
}
