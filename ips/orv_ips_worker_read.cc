/*
 * The read stages of a connection: from between PDUs to a PDU ready for
 * dispatch (header, header digest, flow check, data digest, the data
 * read ahead), resumable at the exact byte. A short read leaves the
 * position in the connection's stage and partial-read record; the next
 * read callback goes on from there. Every failure returns the connection
 * to stage 0 with nothing of the PDU still allocated.
 *
 * The read-ahead buffer is sized from the peer's length field: above the
 * configured limit the PDU is refused (7529) before anything is allocated.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_sock.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_sock_sys.h"

namespace {

bool orv_ips_worker_read_quiet(orv_status_t st)
{
    return st == ORV_E_NOT_FOUND || st == ORV_IPS_E_CONNECTION_NOT_FOUND || st == ORV_IPS_E_SESSION_NOT_FOUND ||
           st == ORV_IPS_E_CMD_NOT_FOUND || st == ORV_E_SOCK_CONN_RESET;
}

void orv_ips_worker_buf_forget(orv_ips_buffer_t *b)
{
    b->ptr = nullptr;
    b->size = 0;
}

void orv_ips_worker_buf_free(orv_ips_buffer_t *b)
{
    if (b->ptr != nullptr)
        orv_ips_mem_generic_buf_put(b);
    orv_ips_worker_buf_forget(b);
}

/* The header and its digest are complete in partial_read (or, on the fast
 * path, in the connection's fixed buffers): framing, decoding into common,
 * the login-tag rule and the digest check. The digest buffer is given up
 * (replayed as data for the login-tag text response). */
orv_status_t orv_ips_worker_header_done(orv_ips_idref_t *sidref, orv_ips_session_ctx_t *s,
                                        orv_ips_connection_ctx_t *c, orv_uint32_t hd, orv_ips_cmd_common_t *common)
{
    orv_ips_worker_partial_read_t *pr = &c->partial_read;
    orv_status_t st = orv_ips_wire_pseudo_framing_check(c->static_header);
    if (st == ORV_OK)
        st = orv_ips_wire_header_in(sidref, c->static_header, common);
    if (st != ORV_OK)
        return st;
    /* a received PDU is traced once it is known to be one */
    if (orv_ips_trace_on(ORV_IPS_TRACE_BIT_HEADER))
        _orv_ips_trace_header_core(c->static_header, ORV_TRUE);
    if (common->opcode == ORV_IPS_OP_TXT_RSP && common->itt == s->login_itt && hd != 0) {
        /* Sent without a header digest: what was read as one is the start
         * of the data, handed out again by the socket reads. */
        c->saved_digest = pr->digest_buffer;
        c->saved_digest_read = 0;
        orv_ips_worker_buf_forget(&pr->digest_buffer);
        return ORV_OK;
    }
    orv_ips_buffer_t h = {c->static_header, ORV_IPS_HEADER_SIZE};
    st = orv_ips_sec_digest_check(ORV_IPS_BUFFER_HEADER, sidref, &h, &pr->digest_buffer, common->opcode);
    if (pr->digest_buffer.ptr != c->static_digest)
        orv_ips_worker_buf_free(&pr->digest_buffer);
    orv_ips_worker_buf_forget(&pr->digest_buffer);
    return st;
}

/* After the flow check: a data digest to read, or straight to stage 5. */
orv_status_t orv_ips_worker_data_digest_setup(orv_ips_connection_ctx_t *c, orv_uint32_t dd)
{
    orv_ips_worker_partial_read_t *pr = &c->partial_read;
    /* Only a PDU with data carries a data digest. */
    if (dd == 0 || pr->common_fields.length == 0) {
        c->read_stage = ORV_IPS_TX_SCHED_RX_PREREAD_ALLOC;
        return ORV_OK;
    }
    pr->data_digest_size = dd;
    pr->data_digest_read = 0;
    orv_status_t st = orv_ips_mem_generic_buf_get(dd, &pr->data_digest_buffer);
    if (st != ORV_OK)
        return st;
    c->read_stage = ORV_IPS_TX_SCHED_RX_DATA_DIGEST;
    return ORV_OK;
}

} // namespace

bool orv_ips_worker_wait_held(orv_socket_t *sock, orv_ips_idref_t *sidref, orv_uint32_t type, orv_uint32_t timeout_us)
{
    orv_uint32_t saved = 0;
    orv_ips_idref_release(&orv_ips_ctx.nexus.session_table, sidref, &saved);
    const bool ready = orv_sock_sys_wait_held(sock, type, timeout_us) != ORV_FALSE;
    /* The reference keeps the session: taking its lock again cannot fail. */
    (void)orv_ips_idref_restore(&orv_ips_ctx.nexus.session_table, sidref, saved);
    return ready && !((orv_ips_session_ctx_t *)sidref->ptr)->aborting;
}

void orv_ips_worker_read_header_begun(orv_ips_connection_ctx_t *c, orv_uint32_t hd, orv_uint32_t got)
{
    ORV_ASSERT(c->read_stage == ORV_IPS_TX_SCHED_RX_NONE && got <= ORV_IPS_HEADER_SIZE + hd);
    if (got == 0)
        return;
    /* Stage 0's set-up, then the header stage at the bytes already in. */
    orv_ips_worker_partial_read_t *pr = &c->partial_read;
    memset(pr, 0, sizeof(*pr));
    pr->header_buffer = {c->static_header, ORV_IPS_HEADER_SIZE};
    if (hd != 0)
        pr->digest_buffer = {c->static_digest, hd};
    pr->header_read = got;
    c->read_stage = ORV_IPS_TX_SCHED_RX_HEADER;
}

orv_status_t orv_ips_worker_read_common_ptr(orv_socket_t *sock, orv_ips_idref_t *sidref, orv_ips_session_ctx_t *s,
                                            orv_ips_connection_ctx_t *c, orv_ips_cmd_common_t *common,
                                            orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_digest_buffer,
                                            orv_ips_buffer_t *preread_buffer)
{
    orv_ips_worker_partial_read_t *pr = &c->partial_read;
    const orv_uint32_t hd = s->active_ctx->header_digest_sz;
    const orv_uint32_t dd = s->active_ctx->data_digest_sz;
    orv_ips_worker_buf_forget(header_buffer);
    orv_ips_worker_buf_forget(data_digest_buffer);
    orv_ips_worker_buf_forget(preread_buffer);
    orv_status_t st = ORV_OK;
    int line = 0;
    orv_uint32_t n = 0;
#define ORV_IPS_READ_FAIL(x)                                                                                          \
    do {                                                                                                              \
        st = (x);                                                                                                     \
        line = __LINE__;                                                                                              \
        goto fail;                                                                                                    \
    } while (0)
    for (;;) {
        switch (c->read_stage) {
        case ORV_IPS_TX_SCHED_RX_NONE:
            memset(pr, 0, sizeof(*pr));
            pr->header_buffer = {c->static_header, ORV_IPS_HEADER_SIZE};
            if (hd == 0) {
                c->read_stage = ORV_IPS_TX_SCHED_RX_HEADER;
            } else if (hd <= ORV_IPS_STATIC_DIGEST_SIZE) {
                pr->digest_buffer = {c->static_digest, hd};
                c->read_stage = ORV_IPS_TX_SCHED_RX_FAST_PATH_HEADER;
            } else {
                if ((st = orv_ips_mem_generic_buf_get(hd, &pr->digest_buffer)) != ORV_OK)
                    ORV_IPS_READ_FAIL(st);
                c->read_stage = ORV_IPS_TX_SCHED_RX_HEADER;
            }
            break;

        case ORV_IPS_TX_SCHED_RX_FAST_PATH_HEADER:
            if (c->saved_digest.ptr != nullptr) {
                /* Replayed bytes come first: the piecewise reader hands them out. */
                pr->header_read = 0;
                c->read_stage = ORV_IPS_TX_SCHED_RX_HEADER;
                break;
            }
            st = orv_ips_sock_conn_read_header(sock, s, c, &n);
            if (st == ORV_E_SOCK_WOULD_BLOCK) {
                /* Nothing read: still between PDUs (the next one may find
                 * other digest settings). */
                pr->header_read = n;
                c->read_stage = n != 0 ? ORV_IPS_TX_SCHED_RX_HEADER : ORV_IPS_TX_SCHED_RX_NONE;
                return ORV_E_SOCK_WOULD_BLOCK;
            }
            if (st != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            *header_buffer = pr->header_buffer;
            if ((st = orv_ips_worker_header_done(sidref, s, c, hd, common)) != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            pr->common_fields = *common;
            if (c->saved_digest.ptr != nullptr) {
                /* The login-tag text response: flow check in stage 3. */
                c->read_stage = ORV_IPS_TX_SCHED_RX_COMMON_FIELDS;
                break;
            }
            if ((st = orv_ips_tx_sched_flow_check_ptr(sidref, s, c, common)) != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            if (common->length == 0) {
                c->read_stage = ORV_IPS_TX_SCHED_RX_NONE;
                return ORV_OK;
            }
            if ((st = orv_ips_worker_data_digest_setup(c, dd)) != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            break;

        case ORV_IPS_TX_SCHED_RX_HEADER:
            if (hd != 0 && pr->digest_buffer.ptr == nullptr) {
                if (hd <= ORV_IPS_STATIC_DIGEST_SIZE)
                    pr->digest_buffer = {c->static_digest, hd};
                else if ((st = orv_ips_mem_generic_buf_get(hd, &pr->digest_buffer)) != ORV_OK)
                    ORV_IPS_READ_FAIL(st);
            }
            pr->header_buffer = {c->static_header, ORV_IPS_HEADER_SIZE};
            st = orv_ips_sock_conn_read(sock, s, c, ORV_IPS_WORKER_PARTIAL_READ_HEADER, &n);
            if (st == ORV_E_SOCK_WOULD_BLOCK) {
                if (pr->header_read == 0 &&
                    (pr->digest_buffer.ptr == nullptr || pr->digest_buffer.ptr == c->static_digest))
                    c->read_stage = ORV_IPS_TX_SCHED_RX_NONE; /* nothing of it yet */
                goto leave;
            }
            if (st != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            if ((st = orv_ips_worker_header_done(sidref, s, c, hd, &pr->common_fields)) != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            c->read_stage = ORV_IPS_TX_SCHED_RX_COMMON_FIELDS;
            break;

        case ORV_IPS_TX_SCHED_RX_COMMON_FIELDS:
            if ((st = orv_ips_tx_sched_flow_check_ptr(sidref, s, c, &pr->common_fields)) != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            if ((st = orv_ips_worker_data_digest_setup(c, dd)) != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            break;

        case ORV_IPS_TX_SCHED_RX_DATA_DIGEST:
            st = orv_ips_sock_conn_read(sock, s, c, ORV_IPS_WORKER_PARTIAL_READ_DATA_DIGEST, &n);
            if (st == ORV_E_SOCK_WOULD_BLOCK)
                goto leave;
            if (st != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            c->read_stage = ORV_IPS_TX_SCHED_RX_PREREAD_ALLOC;
            break;

        case ORV_IPS_TX_SCHED_RX_PREREAD_ALLOC: {
            orv_uint32_t len = pr->common_fields.length;
            if (len == 0 || !orv_ips_cmd_should_preread(&pr->common_fields)) {
                c->read_stage = len == 0 ? ORV_IPS_TX_SCHED_RX_NONE : ORV_IPS_TX_SCHED_RX_DATA;
                goto leave;
            }
            /* The length is the peer's word: no allocation beyond the limit. */
            if ((orv_int64_t)len > (orv_int64_t)orv_ips_cfg_repository.worker_preread_max)
                ORV_IPS_READ_FAIL(ORV_IPS_E_BUFFER_OVERFLOW);
            if ((st = orv_ips_mem_generic_buf_get(len, &pr->preread_buffer)) != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            pr->preread_len = len;
            pr->preread_read = 0;
            c->read_stage = ORV_IPS_TX_SCHED_RX_PREREAD;
            break;
        }

        case ORV_IPS_TX_SCHED_RX_PREREAD:
            st = orv_ips_sock_conn_read(sock, s, c, ORV_IPS_WORKER_PARTIAL_READ_PREREAD, &n);
            if (st == ORV_E_SOCK_WOULD_BLOCK)
                goto leave;
            if (st != ORV_OK)
                ORV_IPS_READ_FAIL(st);
            if (pr->data_digest_buffer.ptr != nullptr) {
                orv_ips_buffer_t dig = {pr->data_digest_buffer.ptr, pr->data_digest_size};
                st = orv_ips_sec_digest_check(ORV_IPS_BUFFER_DATA, sidref, &pr->preread_buffer, &dig,
                                              pr->common_fields.opcode);
                if (st != ORV_OK)
                    ORV_IPS_READ_FAIL(st);
            }
            st = ORV_OK;
            goto leave;

        default:
            /* Stages 8 and 9 belong to the receive loop; 7 and 10 are never entered. */
            ORV_IPS_READ_FAIL(ORV_E_INVAL);
        }
    }
#undef ORV_IPS_READ_FAIL

leave:
    *common = pr->common_fields;
    *header_buffer = pr->header_buffer;
    *data_digest_buffer = pr->data_digest_buffer;
    *preread_buffer = pr->preread_buffer;
    return st;

fail:
    if (!orv_ips_worker_read_quiet(st))
        orv_ips_log_error_internal(5, "%s, ~E, %s:%d\n", "worker read common", st, __FILE__, line);
    orv_ips_worker_buf_forget(&pr->header_buffer);
    if (pr->digest_buffer.ptr != nullptr && pr->digest_buffer.ptr != c->static_digest)
        orv_ips_worker_buf_free(&pr->digest_buffer);
    orv_ips_worker_buf_forget(&pr->digest_buffer);
    if (c->read_stage != ORV_IPS_TX_SCHED_RX_FAST_PATH_HEADER) {
        orv_ips_worker_buf_free(&pr->data_digest_buffer);
        orv_ips_worker_buf_free(&pr->preread_buffer);
    }
    orv_ips_worker_buf_forget(header_buffer);
    orv_ips_worker_buf_forget(data_digest_buffer);
    orv_ips_worker_buf_forget(preread_buffer);
    c->read_stage = ORV_IPS_TX_SCHED_RX_NONE;
    return st;
}

orv_status_t orv_ips_worker_read_common(orv_socket_t *sock, orv_ips_idref_t *sidref, orv_ips_cmd_common_t *common,
                                        orv_ips_buffer_t *header_buffer, orv_ips_buffer_t *data_digest_buffer,
                                        orv_ips_buffer_t *preread_buffer)
{
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    st = orv_ips_worker_read_common_ptr(sock, sidref, s, &s->connection, common, header_buffer, data_digest_buffer,
                                        preread_buffer);
    orv_ips_nexus_unlock_session(sidref);
    return st;
}
