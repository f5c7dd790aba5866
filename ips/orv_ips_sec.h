/*
 * Header and data digests of a session: none, TEST (a byte sum, for test
 * targets) or HMAC-SHA-1 with the session's key. Only task-management
 * requests and responses and asynchronous events (0x02, 0x42, 0x51) carry
 * a computed digest; every other PDU of a digesting session carries a
 * digest field of the configured length filled with zeros, and its
 * received digest is not checked.
 *
 * The forms taking a session reference lock it around the forms taking
 * the session record, whose callers hold the lock.
 */
#pragma once

#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_wire_types.h"

/* Whether the opcode's digest is computed rather than zero. */
bool orv_ips_sec_opcode_digested(orv_uint8_t opcode);

/* The digest of buf into digest (its size is the digest length);
 * *has_digest says whether the session has one. */
orv_status_t orv_ips_sec_digest_buffer(orv_ips_buffer_type_t kind, orv_ips_idref_t *sidref,
                                       const orv_ips_buffer_t *buf, orv_bool_t *has_digest,
                                       orv_ips_buffer_t *digest, orv_uint8_t opcode);
orv_status_t orv_ips_sec_digest_buffer_ptr(orv_ips_buffer_type_t kind, orv_ips_session_ctx_t *session,
                                           const orv_ips_buffer_t *buf, orv_bool_t *has_digest,
                                           orv_ips_buffer_t *digest, orv_uint8_t opcode);
/* Extends a header digest over more bytes (the SCSI command's CDB); 1 for
 * an HMAC digest of a digested opcode. */
orv_status_t orv_ips_sec_digest_more(orv_ips_idref_t *sidref, const orv_ips_buffer_t *buf, orv_ips_buffer_t *digest,
                                     orv_uint8_t opcode);
orv_status_t orv_ips_sec_digest_more_ptr(orv_ips_session_ctx_t *session, const orv_ips_buffer_t *buf,
                                         orv_ips_buffer_t *digest, orv_uint8_t opcode);
/* 7538 when a digested opcode's received digest is not the buffer's. */
orv_status_t orv_ips_sec_digest_check(orv_ips_buffer_type_t kind, orv_ips_idref_t *sidref,
                                      const orv_ips_buffer_t *buf, const orv_ips_buffer_t *digest,
                                      orv_uint8_t opcode);
/* The TEST digest: the byte sum big-endian in the first 4 digest bytes
 * for a digested opcode, else 4 zero bytes. key is not used. */
void orv_ips_sec_test_digest(const orv_ips_buffer_t *buf, orv_ips_buffer_t *digest, orv_uint8_t opcode,
                             const orv_sec_cipher_key_t *key);

/* The digests of a command's PDU before it is sent: none when the
 * session has no header digest or for a login request or response;
 * otherwise the header digest and, with data, the data digest. */
orv_status_t orv_ips_cmd_sec_digest(orv_ips_idref_t *sidref, orv_ips_cmd_desc_t *cd, orv_bool_t *hd,
                                    orv_bool_t *dd);
