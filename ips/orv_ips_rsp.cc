/*
 * The target's response senders (see orv_ips_rsp.h).
 */
#include "ips/orv_ips_rsp.h"

#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_wire_ctl.h"
#include "ips/orv_ips_wire_data.h"

namespace {

/* A built response queued. A writer's failure has ended the command
 * already; a queueing failure gives its tag back here (the descriptor then
 * retires with its last reference). */
orv_status_t orv_ips_rsp_queue(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref, orv_status_t st,
                               const char *label)
{
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    if ((st = orv_ips_tx_sched_send_cmd(sidref, cmd_idref)) != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        (void)orv_ips_cmd_done(cmd_idref, st);
        orv_ips_nexus_itt_release_impl(sidref, cmd_idref->type, cmd_idref);
    }
    return st;
}

} // namespace

orv_status_t orv_ips_rsp_scsi_cmd(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref)
{
    static const char label[] = "rsp scsi cmd";
    orv_status_t st = orv_ips_idref_lock(orv_ips_cmd_table(), cmd_idref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmd_idref->ptr;
    orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    orv_ips_cmd_scsi_response_t *p = &cd->response.scsi;
    /* Unsigned 32-bit differences, as the peer reads them. */
    if (!(p->flags & ORV_IPS_SCSI_XFER_BIDI_OVERFLOW)) {
        p->bidi_residual_count = r->bdtl != 0 ? r->bdtl - r->bdtl_done : 0;
        if (p->bidi_residual_count != 0)
            p->flags |= ORV_IPS_SCSI_XFER_BIDI_UNDERFLOW;
    }
    if (!(p->flags & ORV_IPS_SCSI_XFER_OVERFLOW)) {
        p->brc = r->edtl != 0 ? r->edtl - r->edtl_done : 0;
        if (p->brc != 0)
            p->flags |= ORV_IPS_SCSI_XFER_UNDERFLOW;
    }
    orv_ips_buffer_t rsp = p->rsp_data, sense = p->sense_data;
    /* The writer decides where the buffers live until retirement (the
     * response record for both, the data segment for one): never both. */
    p->rsp_data = p->sense_data = {nullptr, 0};
    orv_uint32_t flags = p->flags, brc = p->brc, bidi = p->bidi_residual_count;
    orv_uint8_t status = p->status;
    /* The writer takes the session before the command. */
    orv_ips_idref_unlock(orv_ips_cmd_table(), cmd_idref);
    st = orv_ips_wire_scsi_cmd_rsp_out(sidref, cmd_idref, flags, brc, bidi, status, &rsp, &sense);
    if (st != ORV_OK) {
        /* Refused buffers stay ours to free. */
        if (rsp.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&rsp);
        if (sense.ptr != nullptr)
            orv_ips_mem_generic_buf_put(&sense);
    }
    return orv_ips_rsp_queue(sidref, cmd_idref, st, label);
}

orv_status_t orv_ips_rsp_txt_cmd(orv_ips_idref_t *sidref, const orv_ips_txt_param_holder_t *txt_response,
                                 orv_ips_idref_t *cmd_idref)
{
    return orv_ips_rsp_queue(sidref, cmd_idref, orv_ips_wire_txt_cmd_rsp_out(sidref, txt_response, cmd_idref),
                             "rsp txt cmd");
}

orv_status_t orv_ips_rsp_login(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref, orv_status_t login_status,
                               const orv_ips_txt_param_holder_t *txt_param_holder)
{
    return orv_ips_rsp_queue(sidref, cmd_idref,
                             orv_ips_wire_login_rsp_out(sidref, login_status, txt_param_holder, cmd_idref),
                             "rsp login");
}

orv_status_t orv_ips_rsp_logout(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref, orv_status_t logout_status)
{
    return orv_ips_rsp_queue(sidref, cmd_idref, orv_ips_wire_logout_rsp_out(sidref, cmd_idref, logout_status),
                             "rsp logout");
}

orv_status_t orv_ips_rsp_task_cmd(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref)
{
    return orv_ips_rsp_queue(sidref, cmd_idref, orv_ips_wire_taskmgmt_cmd_rsp_out(sidref, cmd_idref),
                             "rsp task cmd");
}
