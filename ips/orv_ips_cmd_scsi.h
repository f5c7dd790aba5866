/*
 * SCSI commands and their data: issuing a command on an initiator session
 * (with immediate data, and the sources and destinations of later data),
 * answering the target's R2Ts with data-out, and on a target asking for
 * data with R2Ts and sending read data with data-in. Transfers longer
 * than the command announced are clipped and recorded as residual
 * overflow; byte counts are compared in 64 bits.
 *
 * The caller's descriptor carries a SCSI command: prepared once with
 * orv_ips_cmd_desc_init, reused, never freed by the transport.
 */
#pragma once

#include "common/orv_sg.h"
#include "common/orv_time.h"
#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_data.h"

typedef orv_uint64_t orv_ips_lun_t;

enum : orv_status_t {
    ORV_IPS_E_WRONG_DEVICE_TYPE = 7513,
    ORV_IPS_E_BASIC_RESIDUAL_OVERFLOW = 7532,
    ORV_IPS_E_BIDI_RESIDUAL_OVERFLOW = 7533,
    ORV_IPS_E_NO_SESSION_NO_SEND = 7551,
};

/* Issues a SCSI command on session sid (see the argument table of the
 * command layer): 0 when a synchronous command succeeded, 7509 when ucb
 * will report it, 7551 when the session does not exist, 7524, 7525, or
 * the command's own status; translated. Both tag outputs receive the tag
 * as soon as the command exists. */
orv_status_t orv_ips_cmd_scsi_ext(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                                  orv_uint32_t cmd_flags, orv_uint32_t edtl, orv_uint32_t bdtl,
                                  const orv_ips_buffer_t *imm_buf, const orv_sg_entry_t *imm_sg,
                                  const orv_ips_callback_t *ucb, const orv_ips_buffer_t *dob,
                                  const orv_ips_buffer_t *dib, const orv_sg_entry_t *sgin,
                                  const orv_sg_entry_t *sgout, orv_ips_cmd_desc_t *cmd_desc_buf,
                                  orv_ips_scsi_cmd_results_t *results, orv_ips_tag_t *cmd_tag,
                                  orv_ips_tag_t *cmd_tag_local, const orv_timespec_t *expire_time);
orv_status_t orv_ips_cmd_scsi(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                              orv_uint32_t flags, orv_uint32_t edtl, orv_uint32_t bdtl,
                              const orv_ips_buffer_t *imm_buf, const orv_ips_callback_t *ucb,
                              const orv_ips_buffer_t *dob, const orv_ips_buffer_t *dib,
                              orv_ips_cmd_desc_t *cmd_desc_buf, orv_ips_scsi_cmd_results_t *results,
                              orv_ips_tag_t *cmd_tag);
orv_status_t orv_ips_cmd_scsi_timeout(orv_ips_session_id_t sid, orv_ips_lun_t lun, const orv_ips_buffer_t *cdb,
                                      orv_uint32_t flags, orv_uint32_t edtl, orv_uint32_t bdtl,
                                      const orv_ips_buffer_t *imm_buf, const orv_ips_callback_t *ucb,
                                      const orv_ips_buffer_t *dob, const orv_ips_buffer_t *dib,
                                      orv_ips_cmd_desc_t *cmd_desc_buf, orv_ips_scsi_cmd_results_t *results,
                                      orv_ips_tag_t *cmd_tag, const orv_timespec_t *expire_time);

/* The session's immediate-data limit (large or normal); 0 when the
 * session cannot be locked. */
orv_uint32_t orv_ips_cmd_get_max_imm_data(orv_ips_session_id_t sid, orv_bool_t large_imm_data);
/* Whether the receive path reads the PDU's data segment before handling
 * it (a header reader has refused unknown opcodes: one here panics). */
orv_bool_t orv_ips_cmd_should_preread(const orv_ips_cmd_common_t *common);

/* Initiator: one data-out PDU answering an R2T of the command assoc
 * (locked by the caller, given up while the session is taken and back
 * on return): a buffer, or buffer_len bytes at buffer_offset of the
 * command's output vector. 7 for a buffer together with a vector. The
 * command's edtl_done grows by the data sent. identity is not used. */
orv_status_t orv_ips_cmd_data_i2t(orv_ips_idref_t *sidref, orv_ips_idref_t *assoc, orv_uint64_t lun,
                                  const orv_ips_buffer_t *data, const orv_ips_iovec_t *iovec,
                                  const orv_uint64_t *iovec_index, orv_bool_t uniform_iovec,
                                  orv_uint32_t buffer_offset, orv_uint32_t buffer_len, orv_ips_tag_t target_tag,
                                  const void *identity, const orv_ips_callback_t *ucb, orv_ips_tag_t *cmd_tag);
/* Target: an R2T for xfer_length bytes at buf_offset of the received
 * command cmdref, clipped to what its EDTL leaves (overflow bit and brc
 * recorded); *bytes_transferred the length asked for. 7 for 0 bytes, 7532
 * when nothing is left, 7513 when sidref is empty and the command's
 * session is not a target's. */
orv_status_t orv_ips_cmd_r2t(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_uint32_t xfer_length,
                             orv_uint32_t buf_offset, void *dst_buffer, const orv_ips_callback_t *ucb,
                             orv_ips_tag_t *cmd_tag, orv_uint32_t *bytes_transferred);
/* Target: one data-in PDU of the command assoc, clipped to what its EDTL
 * (BDTL for a bidirectional command) leaves; a clipped send returns 7532
 * (7533) after it, with data's size given back; nothing left: 0 bytes and
 * that status at once. */
orv_status_t orv_ips_cmd_data_t2i(orv_ips_idref_t *sidref, orv_ips_idref_t *assoc, orv_ips_buffer_t *data,
                                  orv_uint32_t buffer_offset, orv_uint32_t flags, orv_uint32_t residual_count,
                                  orv_uint8_t status, orv_uint8_t protocol_status, const orv_ips_callback_t *ucb,
                                  orv_ips_tag_t *cmd_tag, orv_uint32_t *bytes_xfer);
/* The sys callback of data-in descriptors: counts the data on its command,
 * then runs the user callback with the status untranslated. */
void orv_ips_cmd_data_t2i_callback(orv_ips_cmd_desc_t *cd, void *arg1, void *arg2);
