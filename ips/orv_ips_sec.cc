/*
 * Header and data digests: TEST byte sums and HMAC-SHA-1 through the
 * security layer, computed, extended and checked per opcode.
 */
#include "ips/orv_ips_sec.h"

#include <string.h>

#include "common/orv_assert.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_mem.h"
#include "sec/orv_sec_error.h"
#include "sec/orv_sec_sign.h"

namespace {

// The sum wraps modulo 2^32. Bytes 0x01, 0xFF and 0x10 give 1 + 255 + 16 = 272 (0x110); an empty
// buffer gives 0 without its pointer being read.
orv_uint32_t orv_ips_sec_byte_sum(const orv_ips_buffer_t *buf)
{
    orv_uint32_t sum = 0;
    const orv_uint8_t *p = (const orv_uint8_t *)buf->ptr;
    for (orv_uint32_t i = 0; i < buf->size; i++)
        sum += p[i];
    return sum;
}

void orv_ips_sec_zero(orv_ips_buffer_t *digest)
{
    if (digest->ptr != nullptr)
        memset(digest->ptr, 0, digest->size);
}

// Runs body with the session locked and returns its status; when the lock fails, its error is
// returned and body does not run. A return inside a lambda leaves only the lambda, so the unlock
// below is reached on each of its paths.
template <typename F>
orv_status_t orv_ips_sec_with_session(orv_ips_idref_t *sidref, F body)
{
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    orv_status_t st = orv_ips_idref_lock(tab, sidref);
    if (st != ORV_OK)
        return st;
    st = body((orv_ips_session_ctx_t *)sidref->ptr);
    orv_ips_idref_unlock(tab, sidref);
    return st;
}

} // namespace

bool orv_ips_sec_opcode_digested(orv_uint8_t opcode)
{
    return opcode == ORV_IPS_OP_TSK_CMD || opcode == ORV_IPS_OP_TSK_RSP || opcode == ORV_IPS_OP_ASYNC_EVENT;
}

// The whole field is cleared before the sum is stored, so bytes past the fourth are zero: a sum of
// 272 in a 20-byte field is 00 00 01 10 and sixteen zeros. A field shorter than 4 bytes gets zeros
// only. With 4 bytes or more, the digest pointer must not be null.
void orv_ips_sec_test_digest(const orv_ips_buffer_t *buf, orv_ips_buffer_t *digest, orv_uint8_t opcode,
                             const orv_sec_cipher_key_t *key)
{
    orv_ips_sec_zero(digest);
    if (digest->size < 4)
        return;
    orv_ips_put32((orv_uint8_t *)digest->ptr, orv_ips_sec_opcode_digested(opcode) ? orv_ips_sec_byte_sum(buf) : 0);
}

// The session's lock must be held, as the type and key are read from its record. The configured
// size is fetched but not applied here: digest->size decides how much is written, so the caller
// sets it first, as orv_ips_cmd_sec_digest does.
orv_status_t orv_ips_sec_digest_buffer_ptr(orv_ips_buffer_type_t kind, orv_ips_session_ctx_t *session,
                                           const orv_ips_buffer_t *buf, orv_bool_t *has_digest,
                                           orv_ips_buffer_t *digest, orv_uint8_t opcode)
{
    orv_ips_sec_digest_type_t type;
    orv_uint32_t size;
    orv_sec_cipher_key_t *key;
    orv_ips_nexus_get_digest_ptr(session, kind == ORV_IPS_BUFFER_HEADER, &type, &size, &key);
    switch (type) {
    case ORV_IPS_SEC_DIGEST_NONE:
        *has_digest = ORV_FALSE;
        return ORV_OK;
    case ORV_IPS_SEC_DIGEST_TEST:
        *has_digest = ORV_TRUE;
        orv_ips_sec_test_digest(buf, digest, opcode, key);
        return ORV_OK;
    case ORV_IPS_SEC_DIGEST_HMAC_SHA_1: {
        *has_digest = ORV_TRUE;
        // has_digest is already true here, so the caller still sends the field, filled with zeros,
        // and the key is not used.
        if (!orv_ips_sec_opcode_digested(opcode)) {
            orv_ips_sec_zero(digest);
            return ORV_OK;
        }
        orv_uint32_t out_len = 0;
        return orv_sec_sign(key, buf->size, (const orv_uint8_t *)buf->ptr, digest->size,
                            (orv_uint8_t *)digest->ptr, &out_len);
    }
    default:
        orv_panic("orv_ips_sec_digest_buffer, bad digest type in specified session");
    }
}

orv_status_t orv_ips_sec_digest_buffer(orv_ips_buffer_type_t kind, orv_ips_idref_t *sidref,
                                       const orv_ips_buffer_t *buf, orv_bool_t *has_digest,
                                       orv_ips_buffer_t *digest, orv_uint8_t opcode)
{
    return orv_ips_sec_with_session(sidref, [&](orv_ips_session_ctx_t *s) {
        return orv_ips_sec_digest_buffer_ptr(kind, s, buf, has_digest, digest, opcode);
    });
}

// Looks up the header digest's settings, never the data digest's. The digest must already hold the
// result for the earlier bytes: a stored sum of 272 extended by bytes summing to 5 becomes 277,
// the same as one sum over both buffers. Calling it twice with the same bytes adds them twice.
orv_status_t orv_ips_sec_digest_more_ptr(orv_ips_session_ctx_t *session, const orv_ips_buffer_t *buf,
                                         orv_ips_buffer_t *digest, orv_uint8_t opcode)
{
    orv_ips_sec_digest_type_t type;
    orv_uint32_t size;
    orv_sec_cipher_key_t *key;
    orv_ips_nexus_get_digest_ptr(session, ORV_TRUE, &type, &size, &key);
    switch (type) {
    case ORV_IPS_SEC_DIGEST_NONE:
        return ORV_OK;
    case ORV_IPS_SEC_DIGEST_TEST:
        if (digest->size < 4)
            return ORV_OK;
        if (orv_ips_sec_opcode_digested(opcode)) {
            orv_uint8_t *d = (orv_uint8_t *)digest->ptr;
            orv_ips_put32(d, orv_ips_get32(d) + orv_ips_sec_byte_sum(buf));
        } else {
            // Only the four sum bytes are cleared; the rest of the field keeps what the first
            // computation left there.
            memset(digest->ptr, 0, 4);
        }
        return ORV_OK;
    case ORV_IPS_SEC_DIGEST_HMAC_SHA_1:
        // A finished HMAC cannot be carried on over further bytes without its running state, so a
        // digested opcode is refused. For other opcodes the field is zero whatever the data is,
        // and extending it just writes the zeros again.
        if (orv_ips_sec_opcode_digested(opcode))
            return ORV_E_NOT_SUPPORTED;
        orv_ips_sec_zero(digest);
        return ORV_OK;
    default:
        orv_panic("orv_ips_sec_digest_more, bad digest type in specified session");
    }
}

orv_status_t orv_ips_sec_digest_more(orv_ips_idref_t *sidref, const orv_ips_buffer_t *buf, orv_ips_buffer_t *digest,
                                     orv_uint8_t opcode)
{
    return orv_ips_sec_with_session(sidref, [&](orv_ips_session_ctx_t *s) {
        return orv_ips_sec_digest_more_ptr(s, buf, digest, opcode);
    });
}

orv_status_t orv_ips_sec_digest_check(orv_ips_buffer_type_t kind, orv_ips_idref_t *sidref,
                                      const orv_ips_buffer_t *buf, const orv_ips_buffer_t *digest,
                                      orv_uint8_t opcode)
{
    return orv_ips_sec_with_session(sidref, [&](orv_ips_session_ctx_t *s) -> orv_status_t {
        orv_ips_sec_digest_type_t type;
        orv_uint32_t size;
        orv_sec_cipher_key_t *key;
        orv_ips_nexus_get_digest_ptr(s, kind == ORV_IPS_BUFFER_HEADER, &type, &size, &key);
        // This return comes before any look at the digest buffer, so it may be empty for these
        // cases. It also means the switch below only has to deal with sessions that have a digest.
        if (type == ORV_IPS_SEC_DIGEST_NONE || !orv_ips_sec_opcode_digested(opcode))
            return ORV_OK;
        switch (type) {
        case ORV_IPS_SEC_DIGEST_TEST: {
            // A field too short to hold the sum counts as a mismatch, which also keeps the memcmp
            // below within the buffer.
            if (digest->size < 4)
                return ORV_IPS_E_BAD_DIGEST;
            orv_uint8_t sum[4];
            orv_ips_put32(sum, orv_ips_sec_byte_sum(buf));
            return memcmp(sum, digest->ptr, 4) == 0 ? ORV_OK : ORV_IPS_E_BAD_DIGEST;
        }
        case ORV_IPS_SEC_DIGEST_HMAC_SHA_1: {
            // 20 bytes is the length of a SHA-1 HMAC. The verify call is not given digest->size,
            // so the length has to be checked here.
            if (digest->size < 20)
                return ORV_IPS_E_BAD_DIGEST;
            orv_uint32_t len = 0;
            orv_status_t st = orv_sec_verify(key, buf->size, (const orv_uint8_t *)buf->ptr,
                                             (const orv_uint8_t *)digest->ptr, &len);
            // Only a signature mismatch becomes the digest error; other failures keep their own
            // status, so callers can tell a wrong digest from a check that could not be carried
            // out.
            return st == ORV_SEC_ERR_BAD_SIGNATURE ? ORV_IPS_E_BAD_DIGEST : st;
        }
        default:
            orv_panic("orv_ips_sec_digest_check, bad digest type specified in session");
        }
    });
}

// Both flags are cleared before the lock is tried, so an early return, a failed lock included,
// reports no digest for the part not reached.
orv_status_t orv_ips_cmd_sec_digest(orv_ips_idref_t *sidref, orv_ips_cmd_desc_t *cd, orv_bool_t *hd, orv_bool_t *dd)
{
    *hd = *dd = ORV_FALSE;
    return orv_ips_sec_with_session(sidref, [&](orv_ips_session_ctx_t *s) -> orv_status_t {
        orv_ips_sec_digest_type_t type;
        orv_uint32_t hsize, dsize;
        orv_sec_cipher_key_t *key;
        orv_ips_nexus_get_digest_ptr(s, ORV_TRUE, &type, &hsize, &key);
        // This second call overwrites type and key; only the two sizes are used below, and
        // orv_ips_sec_digest_buffer_ptr looks up the type and key again for each part.
        orv_ips_nexus_get_digest_ptr(s, ORV_FALSE, &type, &dsize, &key);
        orv_uint8_t op = cd->common.opcode;
        // The header digest's size decides for both parts: with hsize 0, no data digest is made
        // even if dsize is not 0.
        if (hsize == 0 || op == ORV_IPS_OP_LOGIN_CMD || op == ORV_IPS_OP_LOGIN_RSP)
            return ORV_OK;
        orv_ips_cmd_buffers_t *w = &cd->wire_buf;
        // A buffer that is already set is used again with its size unchanged, so a repeated call
        // does not allocate a second one.
        if (w->digest.ptr == nullptr) {
            // A short digest lives in the descriptor itself and needs no allocation; it stays
            // valid for as long as the descriptor does.
            if (hsize <= ORV_IPS_STATIC_DIGEST_SIZE) {
                w->digest.ptr = cd->static_digest;
                w->digest.size = hsize;
            } else {
                orv_status_t st = orv_ips_mem_generic_buf_get(hsize, &w->digest);
                if (st != ORV_OK)
                    return st;
            }
        }
        orv_status_t st = orv_ips_sec_digest_buffer_ptr(ORV_IPS_BUFFER_HEADER, s, &w->header, hd, &w->digest, op);
        // A failed header digest, a PDU without data or a session without a data digest ends here,
        // with dd still false.
        if (st != ORV_OK || cd->common.length == 0 || dsize == 0)
            return st;
        // If this allocation fails, hd is already true and the header digest is filled in; the
        // returned status, not the flags, tells the caller that the PDU is not ready.
        if (w->data_digest.ptr == nullptr && (st = orv_ips_mem_generic_buf_get(dsize, &w->data_digest)) != ORV_OK)
            return st;
        return orv_ips_sec_digest_buffer_ptr(ORV_IPS_BUFFER_DATA, s, &w->data, dd, &w->data_digest, op);
    });
}
