/*
 * The data-path PDUs: SCSI command (0x01), SCSI response (0x41), data-out
 * (0x05), data-in (0x45) and R2T (0x50), each with its writer (_out) and
 * its reader (_in), and the dispatcher of received responses.
 *
 * Writers create a descriptor of the PDU's kind in the command table,
 * fill its inline header and build its I/O vector; a failure after the
 * descriptor exists completes it with the status, releases its tag and
 * drops its reference. Readers run after the header passed the framing
 * check and orv_ips_wire_header_in.
 *
 * Received lengths are checked against the segment that carries them: a
 * SCSI response whose response and sense lengths, a target's SCSI command
 * whose additional CDB words and bidirectional length, or an R2T whose
 * data length do not fit is a protocol error (7508) that aborts the
 * session; nothing is read past a segment. Offset + length sums are taken
 * in 64 bits.
 *
 * Locks: session before command; the *_ptr readers and the SCSI command
 * writer expect the session locked by the caller.
 */
#pragma once

#include "common/orv_sg.h"
#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_types.h"
#include "ips/orv_ips_wire_types.h"

typedef struct orv_ips_session_ctx_s orv_ips_session_ctx_t;
typedef struct orv_ips_connection_ctx_s orv_ips_connection_ctx_t;

/* Statuses of the data path. */
enum : orv_status_t {
    ORV_IPS_E_CMD_RETRY = 7524,
    ORV_IPS_E_CDB_BAD_LENGTH = 7525,
    ORV_IPS_E_BAD_SCSI_FLAGS = 7527,
    ORV_IPS_E_DATARN = 7528,
};

/* SCSI command flags given by the caller. */
enum : orv_uint32_t {
    ORV_IPS_SCSI_CMD_FLAG_RETRY = 0x1,
    ORV_IPS_SCSI_CMD_FLAG_READ = 0x2,
    ORV_IPS_SCSI_CMD_FLAG_WRITE = 0x4,
    ORV_IPS_SCSI_CMD_FLAG_USERSPACE = 0x10000,
};

/* Header flag bits (byte 1). */
enum : orv_uint8_t {
    ORV_IPS_SCSI_HDR_RETRY = 0x40,
    ORV_IPS_SCSI_HDR_READ = 0x20,
    ORV_IPS_SCSI_HDR_WRITE = 0x10,
    ORV_IPS_SCSI_HDR_ATTR_MASK = 0x07,
    ORV_IPS_DATA_IN_HAS_STATUS = 0x04,
};

/* Transfer flags of responses and results. */
enum : orv_uint32_t {
    ORV_IPS_SCSI_XFER_UNDERFLOW = 0x1,
    ORV_IPS_SCSI_XFER_OVERFLOW = 0x2,
    ORV_IPS_SCSI_XFER_BIDI_UNDERFLOW = 0x4,
    ORV_IPS_SCSI_XFER_BIDI_OVERFLOW = 0x8,
};
typedef orv_uint32_t orv_ips_scsi_xfer_flags_t;

enum : orv_uint32_t { ORV_IPS_CDB_HEADER_BYTES = 16 };

/* A SCSI command header's expected data transfer length (bytes 20-23). */
static inline orv_uint32_t orv_ips_wire_scsi_cmd_edtl(const orv_uint8_t *header) { return orv_ips_get32(header + 20); }

/* ---- SCSI command ------------------------------------------------------------ */

/* Builds the SCSI command PDU in the caller's descriptor cd (request.scsi's
 * lun, attr, edtl and bdtl filled before) under a new tag and resolves
 * cmdref to it. 7524 retry flag, 7525 a CDB length not a multiple of 4
 * (or too long for the 16-bit word count), 7 immediate data beyond 32-bit
 * lengths; all before a tag is taken. The session is locked by the caller. */
orv_status_t orv_ips_wire_scsi_cmd_out(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                       const orv_ips_buffer_t *cdb, orv_uint32_t flags,
                                       const orv_ips_buffer_t *imm_buf, const orv_sg_entry_t *imm_sg,
                                       orv_ips_idref_t *cmdref, orv_ips_cmd_desc_t *cd);
/* Target: a received SCSI command in a pool descriptor under the header's
 * task tag; cmdref resolves to it. The data segment (data, may be empty)
 * goes with the descriptor. 7524 retry flag; 7508 (session aborted) when
 * the additional CDB or the bidirectional length runs past the segment. */
orv_status_t orv_ips_wire_scsi_cmd_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                      const orv_ips_buffer_t *header, const orv_ips_buffer_t *data,
                                      orv_ips_idref_t *cmdref);

/* ---- SCSI response ------------------------------------------------------------ */

/* Target: the response PDU of the command cmdref. rsp and sense (either may
 * be null or empty) are main-pool buffers the descriptor takes over. 7527
 * for both under- and overflow bits of one kind. */
orv_status_t orv_ips_wire_scsi_cmd_rsp_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                           orv_ips_scsi_xfer_flags_t flags, orv_uint32_t brc,
                                           orv_uint32_t bidi_residual, orv_uint8_t status, orv_ips_buffer_t *rsp,
                                           orv_ips_buffer_t *sense);
/* Initiator: the received response (header in wire_buf.header, fields in
 * common) into the descriptor and the caller's result record; data is the
 * segment (may be empty), which moves to the result record when there is
 * one, else to the descriptor; once taken, *data is emptied (on a failure
 * it stays the caller's). 7527 bad flags; 7508 (session aborted) when the response and sense
 * lengths run past the segment. */
orv_status_t orv_ips_wire_scsi_cmd_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                          orv_ips_buffer_t *data);
/* Initiator: a received response by its opcode (the descriptor's
 * common.opcode); *logged_out is set for a logout response. 1 for an
 * opcode this dispatcher does not serve. */
orv_status_t orv_ips_wire_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, const orv_ips_cmd_common_t *common,
                                 orv_ips_buffer_t *data, orv_bool_t *logged_out);

/* ---- data-out ----------------------------------------------------------------- */

/* Initiator: one data-out PDU of the command scsiref (resolved and locked
 * by the caller, session unlocked or locked through sidref) carrying data
 * (a buffer, taken whole) or buffer_len bytes from buffer_offset of iovec
 * (with its offset index). 7 neither a buffer nor a vector; 7529 a range
 * past the vector's end. */
orv_status_t orv_ips_wire_data_i2t_out(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, orv_uint64_t lun,
                                       const orv_ips_buffer_t *data, const orv_ips_iovec_t *iovec,
                                       const orv_uint64_t *iovec_index, orv_bool_t uniform_iovec,
                                       orv_uint32_t buffer_offset, orv_uint32_t buffer_len,
                                       orv_ips_tag_t target_tag, orv_ips_idref_t *dataref);
/* Target: a received data-out PDU in a DATA descriptor referring to its
 * command (by the PDU's task tag); the data buffer stays the caller's. */
orv_status_t orv_ips_wire_data_i2t_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                      const orv_ips_buffer_t *header, const orv_ips_buffer_t *data,
                                      orv_ips_idref_t *dataref);

/* ---- data-in ------------------------------------------------------------------ */

/* Target: one data-in PDU of the command scsiref carrying data (the
 * caller's). 7528 for the data-number flag 0x2; flag 0x1 sends status. */
orv_status_t orv_ips_wire_data_t2i_out(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, const orv_ips_buffer_t *data,
                                       orv_uint32_t buffer_offset, orv_uint32_t flags, orv_uint32_t residual_count,
                                       orv_uint8_t status, orv_uint8_t protocol_status, orv_ips_idref_t *dataref);
/* Initiator: a received data-in header for the command scsi (locked, like
 * the session, by the caller): its length and offset, with a DATA
 * descriptor referring to the command. 7529 when offset + length runs past
 * the command's input buffer or list. */
orv_status_t orv_ips_wire_data_t2i_in(orv_ips_session_ctx_t *session, orv_ips_connection_ctx_t *conn,
                                      orv_ips_cmd_desc_t *scsi, const orv_ips_cmd_common_t *common,
                                      const orv_ips_buffer_t *header, orv_uint32_t *length, orv_uint32_t *offset,
                                      orv_ips_idref_t *dataref);

/* ---- R2T ---------------------------------------------------------------------- */

/* Target: an R2T for xfer_len bytes at buffer_offset of the command
 * scsiref, with a new transfer tag; dst is where the data will go. */
orv_status_t orv_ips_wire_r2t_out(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, orv_uint32_t xfer_len,
                                  orv_uint32_t buffer_offset, void *dst, orv_ips_idref_t *r2tref);
/* Initiator: a received R2T for the command scsiref in an R2T descriptor.
 * 7508 (session aborted) for an R2T with a data segment. */
orv_status_t orv_ips_wire_r2t_in(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, const orv_ips_cmd_common_t *common,
                                 const orv_ips_buffer_t *header, orv_ips_idref_t *r2tref);
