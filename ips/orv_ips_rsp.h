/*
 * The target's response senders: each builds its response PDU in the
 * request's own descriptor and queues it on the session's transmit
 * scheduler; the written response completes the descriptor and gives its
 * task tag back. A failure is logged with the sender's label and
 * returned.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_txt_types.h"
#include "ips/orv_ips_types.h"

/* The SCSI response of cmd_idref, with the residuals of its request
 * (unless the handler set the overflow bits and counts itself); a queue
 * failure releases the command's tag. */
orv_status_t orv_ips_rsp_scsi_cmd(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref);
orv_status_t orv_ips_rsp_txt_cmd(orv_ips_idref_t *sidref, const orv_ips_txt_param_holder_t *txt_response,
                                 orv_ips_idref_t *cmd_idref);
orv_status_t orv_ips_rsp_login(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref, orv_status_t login_status,
                               const orv_ips_txt_param_holder_t *txt_param_holder);
orv_status_t orv_ips_rsp_logout(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref, orv_status_t logout_status);
orv_status_t orv_ips_rsp_task_cmd(orv_ips_idref_t *sidref, orv_ips_idref_t *cmd_idref);
