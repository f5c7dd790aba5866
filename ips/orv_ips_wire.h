/*
 * What all PDUs share on the wire: reading a received header's numbering
 * fields (with the length rule), the framing marker, the command number
 * written at send time, the I/O vector of an outgoing PDU, and the header
 * dump.
 *
 * Length rule: the length field counts the bytes after the 48-byte header
 * less the data digest, i.e. the header digest plus the data. A reader
 * subtracts the session's header digest length from a nonzero length
 * (not for a text response carrying the session's login task tag).
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_wire_types.h"

/* The numbering fields of a received header, with the data length; 7511
 * for an opcode with bit 7 set or none of the set (only the opcode is
 * kept); a failure to lock the session. */
orv_status_t orv_ips_wire_header_in(orv_ips_idref_t *sidref, const orv_uint8_t *header, orv_ips_cmd_common_t *common);
/* 7510 unless bit 7 of byte 0 is clear and bit 7 of byte 1 set. */
orv_status_t orv_ips_wire_pseudo_framing_check(const orv_uint8_t *header);
orv_uint8_t *orv_ips_wire_pseudo_framing_set(orv_uint8_t *header);
void orv_ips_wire_pseudo_framing_set_ptr(orv_uint8_t *header);
orv_status_t orv_ips_wire_get_header_digest_len(orv_ips_idref_t *sidref, orv_uint32_t *len);
/* Digests, then the vector of the command's PDU (under its lock). */
orv_status_t orv_ips_wire_prepare_send(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref);
/* Header, header digest, data digest, then the data (its scatter-gather
 * entries, or the data buffer) when the length is nonzero. */
orv_status_t orv_ips_wire_iovec_setup(orv_bool_t hd, orv_bool_t dd, orv_ips_cmd_desc_t *cd);
orv_uint32_t orv_ips_wire_iovec_get_len(orv_bool_t hd, orv_bool_t dd, const orv_ips_cmd_desc_t *cd);
/* The descriptor's common.cmd_rn into header bytes 24-27 for the opcodes
 * that carry one (0x01, 0x02, 0x04, 0x06, 0x08). */
void orv_ips_wire_marshal_cmdrn(orv_ips_cmd_desc_t *cd);
void orv_ips_wire_init(void);
/* 16 zero bytes that pad short CDBs. */
extern orv_uint8_t orv_ips_wire_zero_buf[16];

/* The opcode's name (printed by orv_ips_print_opcode) and the dump's name;
 * "<UNKNOWN>" outside the set. */
const char *orv_ips_opcode_name(orv_uint8_t opcode);
const char *orv_ips_opcode_dump_name(orv_uint8_t opcode);
void orv_ips_print_opcode(const char *msg, orv_uint8_t opcode);
void orv_ips_print_tx_sched_read_stage(const char *msg, orv_uint32_t stage);
/* The dump of a header to standard output: compact on one line, or with a
 * hex dump of the 48 bytes. */
void orv_ips_print_header(const orv_uint8_t *header, orv_bool_t compact);
