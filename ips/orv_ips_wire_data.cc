/*
 * The data-path PDUs on both sides. Every writer and reader works in one
 * frame: a descriptor of the PDU's kind entered in the command table and
 * locked through its reference; a failure after that unwinds it (complete,
 * release the tag, drop the reference). Received words that size parts of
 * a segment are checked against the segment before anything is read.
 */
#include "ips/orv_ips_wire_data.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_time.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_nexus.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_wire_ctl.h"
#include "net/generic/orv_sock_generic_iov.h"

namespace {

/* Layout codes of the debug trace points: one or two u32 arguments. */
constexpr orv_uint32_t ORV_IPS_TRACE_ONE_U32 = 2, ORV_IPS_TRACE_TWO_U32 = 66;
// The trace points below share this one bit; the number passed after it differs from point to
// point, so a new one needs a number not yet taken.
constexpr int ORV_IPS_TRACE_BIT_DATA = 13;

// SCSI commands, data PDUs and R2Ts live in this same command table, so one locking and unwinding
// scheme serves them all.
orv_ips_id_table_t *data_cmds() { return orv_ips_cmd_table(); }

// Reads the header address out of the descriptor at the time of the call. Take the pointer after
// the header has been set up, by the fresh or keep-header helper or by
// orv_ips_mem_use_static_header; one taken earlier may point at another buffer.
orv_uint8_t *hdr(orv_ips_cmd_desc_t *cd)
{
    return (orv_uint8_t *)cd->wire_buf.header.ptr;
}

/* A fresh inline header carrying opcode, for the PDU being sent. */
void orv_ips_wire_data_fresh(orv_ips_cmd_desc_t *cd, orv_uint8_t opcode)
{
    // Writers OR bits into byte 1 and leave unused bytes alone, so they count on a header that
    // starts out clear. This must therefore come before the first field is written.
    orv_ips_mem_use_static_header(cd);
    hdr(cd)[0] = opcode;
    // Both fields start out equal. The SCSI response writer later overwrites common.opcode alone,
    // so request_opcode still tells which request the descriptor began as.
    cd->common.opcode = opcode;
    cd->request_opcode = opcode;
}

/* A received header kept in the descriptor's inline header. */
void orv_ips_wire_data_keep_header(orv_ips_cmd_desc_t *cd, const orv_ips_buffer_t *header)
{
    // Copied because the received header is the caller's buffer, while the descriptor lives on
    // after the reader returns. A full ORV_IPS_HEADER_SIZE bytes are read whatever header->size
    // says, so the caller must supply that many.
    memcpy(cd->static_header, header->ptr, ORV_IPS_HEADER_SIZE);
    cd->wire_buf.header.ptr = cd->static_header;
    cd->wire_buf.header.size = ORV_IPS_HEADER_SIZE;
}

/* The session locked through sidref for a whole writer or reader: the
 * command is locked after it, and every session lock taken inside (the
 * scheduler's numbers, the digests) is the same reference's again. */
struct orv_ips_session_hold {
    // Kept so that the destructor unlocks through the very reference that was locked; sidref must
    // outlive this object.
    orv_ips_idref_t *ref;
    // The result of the lock. A user must test it before touching the session, since a failed lock
    // still constructs the object.
    orv_status_t st;
    // Explicit, so that a session reference cannot turn into a held lock by an implicit
    // conversion.
    explicit orv_ips_session_hold(orv_ips_idref_t *sidref)
        : ref(sidref), st(orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, sidref))
    {
    }
    // Runs after the return expression has been evaluated. A function that ends with a return of
    // orv_ips_wire_data_unwind thus still has the session locked during the unwinding, and drops
    // it last.
    ~orv_ips_session_hold()
    {
        // A lock that was not obtained must not be given back.
        if (st == ORV_OK)
            orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, ref);
    }
};

/* A writer's or reader's failure once its descriptor exists: the command
 * completes with st, gives its tag back and loses this reference. */
orv_status_t orv_ips_wire_data_unwind(orv_ips_idref_t *sidref, orv_ips_idref_t *ref, orv_status_t st,
                                      const char *label)
{
    // Expects ref to be locked by the caller, and hands st back unchanged, so a failure path can
    // be a single return statement.
    ORV_IPS_LOG_FAILURE(label, st);
    // The command is unlocked before it is completed. Tag release follows and still works through
    // ref, which is why the reference is dropped last; after that the descriptor must not be
    // touched through it.
    orv_ips_idref_unlock(data_cmds(), ref);
    (void)orv_ips_cmd_done(ref, st);
    orv_ips_nexus_itt_release_impl(sidref, ref->type, ref);
    orv_ips_idref_cmd_unref_impl(data_cmds(), sidref, ref, ORV_FILE_LINE);
    return st;
}

/* A received PDU whose own words contradict its segment: the session
 * cannot be trusted further. No command may be locked by the caller. */
orv_status_t orv_ips_wire_data_protocol_error(orv_ips_idref_t *sidref, const char *label)
{
    // Serves two situations: a header refused before anything was locked, as with a zero tag or an
    // R2T that claims data, and a SCSI command whose descriptor has already been unwound and whose
    // session is unlocked again.
    ORV_IPS_LOG_FAILURE(label, ORV_IPS_E_BAD_HEADER);
    (void)orv_ips_nexus_session_abort(sidref, ORV_IPS_E_BAD_HEADER, ORV_FALSE);
    // The result of the abort is dropped. The caller is told of the bad header either way.
    return ORV_IPS_E_BAD_HEADER;
}

// A PDU's length word counts the header digest along with the segment, so writers that have the
// session by pointer add this to the data size. Needs s->active_ctx to be set.
orv_uint32_t orv_ips_wire_data_hd(orv_ips_session_ctx_t *s)
{
    return s->active_ctx->header_digest_sz;
}

/* The SCSI command's vector in wire order; with vec null only counted. */
orv_uint32_t orv_ips_wire_scsi_cmd_vector(orv_ips_cmd_desc_t *cd, orv_uint32_t cdb_len, bool bdtl,
                                          const orv_ips_buffer_t *imm_buf, const orv_sg_entry_t *imm_sg,
                                          orv_sock_iovec_t *vec)
{
    // Runs twice with the same arguments: first with vec null to learn how many entries to get,
    // then to fill them. Both passes must take the same branches, so the digest pointer, the CDB
    // length and the immediate data must not change in between. A CDB of exactly
    // ORV_IPS_CDB_HEADER_BYTES with no digest, bidirectional word or immediate data counts 2.
    orv_uint32_t n = 0;
    auto add = [&](void *p, orv_uint32_t len) {
        if (vec != nullptr)
            vec[n] = {p, len};
        n++;
    };
    // The descriptor's own copy of the CDB, not the caller's, so the entries stay valid after the
    // caller's CDB is gone.
    orv_uint8_t *cdb = (orv_uint8_t *)cd->request.scsi.cdb.ptr;
    // The header is cut at byte 32 because the CDB part that follows on the wire comes from its
    // own buffer. That leaves bytes 32 to 35 of the inline header free as a staging slot.
    add(hdr(cd), 32);
    if (cdb_len >= ORV_IPS_CDB_HEADER_BYTES) {
        add(cdb, ORV_IPS_CDB_HEADER_BYTES);
    } else {
        // A short CDB is padded with zeros so that the fixed header keeps its size. A cdb_len of 4
        // gives one entry of 4 bytes and one of ORV_IPS_CDB_HEADER_BYTES - 4 zeros; a cdb_len of 0
        // gives the zeros alone, with no empty entry before them.
        if (cdb_len > 0)
            add(cdb, cdb_len);
        add(orv_ips_wire_zero_buf, ORV_IPS_CDB_HEADER_BYTES - cdb_len);
    }
    // The digest goes out directly after the fixed header, ahead of the rest of the CDB, even
    // though it covers that rest too. It is therefore computed before the vector is built.
    if (cd->wire_buf.digest.ptr != nullptr)
        add(cd->wire_buf.digest.ptr, cd->wire_buf.digest.size);
    // What did not fit into the header opens the data segment. The reader joins the two parts
    // again.
    if (cdb_len > ORV_IPS_CDB_HEADER_BYTES)
        add(cdb + ORV_IPS_CDB_HEADER_BYTES, cdb_len - ORV_IPS_CDB_HEADER_BYTES);
    // Must come after the additional CDB bytes and before the immediate data, since the reader
    // looks for the word at exactly that place.
    if (bdtl)
        add(hdr(cd) + 32, 4); /* the staging slot */
    if (imm_buf != nullptr && imm_buf->size != 0)
        add(imm_buf->ptr, imm_buf->size);
    // The narrowing cast loses nothing: the caller has already refused a PDU whose total length
    // does not fit 32 bits.
    for (const orv_sg_entry_t *e = imm_sg; e != nullptr; e = e->next)
        add(e->buffer, (orv_uint32_t)e->chunk_size);
    return n;
}

/* The header digest of a SCSI command: over header bytes 0 to 31, then
 * extended over the whole CDB. */
orv_status_t orv_ips_wire_scsi_cmd_digest(orv_ips_session_ctx_t *s, orv_ips_cmd_desc_t *cd)
{
    // Needs the header words and the CDB copy in their final state. A change to bytes 0 to 31 or
    // to the CDB after this call would make the digest wrong on the wire.
    orv_ips_sec_digest_type_t type;
    orv_uint32_t size;
    orv_sec_cipher_key_t *key;
    orv_ips_nexus_get_digest_ptr(s, ORV_TRUE, &type, &size, &key);
    // With size 0 the digest buffer is left as it is, and the vector gets no entry for it as long
    // as its pointer is null.
    if (size == 0)
        return ORV_OK;
    orv_ips_cmd_buffers_t *w = &cd->wire_buf;
    // A digest that fits uses the space inside the descriptor and needs no allocation, so just the
    // larger ones can fail here.
    if (size <= ORV_IPS_STATIC_DIGEST_SIZE) {
        w->digest.ptr = cd->static_digest;
        w->digest.size = size;
    } else {
        orv_status_t st = orv_ips_mem_generic_buf_get(size, &w->digest);
        if (st != ORV_OK)
            return st;
    }
    // Two steps are needed because the digested bytes lie in two buffers. The range stops at 32,
    // so the staging slot behind it, which is not part of the header on the wire, stays out.
    orv_ips_buffer_t first = {hdr(cd), 32};
    orv_bool_t has = ORV_FALSE;
    orv_status_t st = orv_ips_sec_digest_buffer_ptr(ORV_IPS_BUFFER_HEADER, s, &first, &has, &w->digest,
                                                    ORV_IPS_OP_SCSI_CMD);
    if (st == ORV_OK)
        st = orv_ips_sec_digest_more_ptr(s, &cd->request.scsi.cdb, &w->digest, ORV_IPS_OP_SCSI_CMD);
    return st;
}

/* The CDB of len bytes into the descriptor: inline up to 256 bytes. */
orv_status_t orv_ips_wire_cdb_place(orv_ips_cmd_desc_t *cd, orv_uint32_t len)
{
    // Sets pointer and size only; copying the bytes is left to the caller. A length of 0 gives a
    // valid pointer with size 0.
    orv_ips_buffer_t *cdb = &cd->request.scsi.cdb;
    if (len <= ORV_IPS_STATIC_CDB_SIZE) {
        cdb->ptr = cd->static_cdb;
        cdb->size = len;
        return ORV_OK;
    }
    return _orv_ips_mem_cdb_get(len, cdb, ORV_FILE_LINE);
}

} // namespace

/* ---- SCSI command --------------------------------------------------------------- */

orv_status_t orv_ips_wire_scsi_cmd_out(orv_ips_session_ctx_t *s, orv_ips_connection_ctx_t *conn,
                                       const orv_ips_buffer_t *cdb, orv_uint32_t flags,
                                       const orv_ips_buffer_t *imm_buf, const orv_sg_entry_t *imm_sg,
                                       orv_ips_idref_t *cmdref, orv_ips_cmd_desc_t *cd)
{
    orv_uint32_t half = orv_ips_nexus_session_half_id(s);
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 62, ORV_IPS_TRACE_ONE_U32, half);
    // Requests that cannot be sent are refused from here down to the length test, before the
    // descriptor is entered. Those returns leave cd and cmdref as they were, and there is nothing
    // to unwind.
    if (flags & ORV_IPS_SCSI_CMD_FLAG_RETRY)
        return ORV_IPS_E_CMD_RETRY;
    orv_uint32_t cdb_len = cdb->size;
    // The header states the additional CDB length in 4-byte words, in a 16-bit field. So the
    // length must be a multiple of 4, and the part beyond the header at most 0xFFFF words.
    if (cdb_len % 4 != 0 ||
        (cdb_len > ORV_IPS_CDB_HEADER_BYTES && (cdb_len - ORV_IPS_CDB_HEADER_BYTES) / 4 > 0xFFFF))
        return ORV_IPS_E_CDB_BAD_LENGTH;
    bool read = (flags & ORV_IPS_SCSI_CMD_FLAG_READ) != 0, write = (flags & ORV_IPS_SCSI_CMD_FLAG_WRITE) != 0;
    /* A receiver reads the bidirectional word whenever both directions are
     * set, so it goes out then, even when it is 0. */
    bool bdtl = read && write;
    // Summed in 64 bits so that a long chunk list cannot wrap to a small number before it is
    // compared with the 32-bit limit.
    orv_uint64_t imm = imm_buf != nullptr ? imm_buf->size : 0;
    for (const orv_sg_entry_t *e = imm_sg; e != nullptr; e = e->next)
        imm += e->chunk_size;
    // Only the part beyond the header counts towards the length word; the first
    // ORV_IPS_CDB_HEADER_BYTES, or their padding, belong to the fixed header.
    orv_uint32_t add_bytes = cdb_len > ORV_IPS_CDB_HEADER_BYTES ? cdb_len - ORV_IPS_CDB_HEADER_BYTES : 0;
    // For example, 8 additional CDB bytes, 512 bytes of immediate data, both directions and a
    // 4-byte header digest give 8 + 512 + 4 + 4 = 528.
    orv_uint64_t length = (orv_uint64_t)add_bytes + imm + (bdtl ? 4 : 0) + orv_ips_wire_data_hd(s);
    if (length > 0xFFFFFFFFull)
        return ORV_E_INVAL;

    /* Entering the descriptor clears it: what the command layer filled in
     * before is carried over. */
    orv_ips_cmd_scsi_request_t asked = cd->request.scsi;
    // Of the saved request, lun, attr, edtl and bdtl are put back below. Flags, directions and CDB
    // are set anew from the arguments.
    orv_ips_cmd_results_t results = cd->results;
    orv_timespec_t caller_expire = cd->caller_expire_time;
    // The reader enters its descriptor under the tag it received. This side has none yet, so it
    // starts from 0 and takes the tag from cd->itt after the call.
    cmdref->id_cmd = 0;
    orv_status_t st = orv_ips_cmd_get_ptr_impl(s, conn, ORV_IPS_CMD_DESC_TYPE_SCSI, ORV_IPS_IDREF_TYPE_CMD, cmdref,
                                               cd, ORV_FILE_LINE);
    if (st != ORV_OK)
        return st;
    orv_ips_idref_lock(data_cmds(), cmdref);
    orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    r->lun = asked.lun;
    r->attr = asked.attr;
    r->edtl = asked.edtl;
    r->bdtl = asked.bdtl;
    cd->results = results;
    cd->caller_expire_time = caller_expire;
    // Has to follow the entry into the table, because the entry clears the descriptor and would
    // take the header and opcode with it.
    orv_ips_wire_data_fresh(cd, ORV_IPS_OP_SCSI_CMD);
    orv_uint8_t *h = hdr(cd);
    r->flags = flags;
    if (write) {
        h[1] |= ORV_IPS_SCSI_HDR_WRITE;
        r->write = ORV_TRUE;
    }
    if (read) {
        h[1] |= ORV_IPS_SCSI_HDR_READ;
        r->read = ORV_TRUE;
    }
    if (flags & ORV_IPS_SCSI_CMD_FLAG_USERSPACE) {
        // The counter is a mere statistic, so relaxed order is enough. The flags word also has
        // bits set on the response path, so the bit is added atomically and leaves the others
        // alone.
        __atomic_add_fetch(&orv_ips_opstats.from_userspace, 1, __ATOMIC_RELAXED);
        __atomic_fetch_or(&cd->flags, ORV_IPS_CMD_FLAG_FROM_USERSPACE, __ATOMIC_ACQ_REL);
    }
    // An attribute outside this range leaves its bits at 0, so that a stray value cannot spill
    // into the direction bits of the same byte.
    if (r->attr >= ORV_IPS_CMD_ATTR_SIMPLE && r->attr <= ORV_IPS_CMD_ATTR_ACA)
        h[1] |= (orv_uint8_t)r->attr;
    // Exact, since the length was checked to be a multiple of 4: 8 additional bytes give the word
    // 2, which the reader multiplies by 4 again.
    r->add_cdb = (orv_uint16_t)(add_bytes / 4);
    orv_ips_put16(h + 2, r->add_cdb);
    cd->common.length = (orv_uint32_t)length;
    orv_ips_put32(h + 4, cd->common.length);
    // The LUN goes out high half first. For 0x0001000000000000 the word at 8 is 0x00010000 and the
    // one at 12 is 0. The readers take both back with one 64-bit read at offset 8.
    orv_ips_put32(h + 8, (orv_uint32_t)(r->lun >> 32));
    orv_ips_put32(h + 12, (orv_uint32_t)r->lun);
    r->edtl_done = 0;
    orv_ips_put32(h + 20, r->edtl);
    orv_ips_put32(h + 16, cd->itt);
    r->bdtl_done = 0;
    r->t2i_end = 0;
    // Written into the staging slot for any command, but sent only when both directions are set.
    // It never stands in the header on the wire, where the CDB takes this place.
    orv_ips_put32(h + 32, r->bdtl);
    cd->common.exp_stat_rn = s->flow.initiator.exp_stat_rn;
    orv_ips_put32(h + 28, cd->common.exp_stat_rn);
    if (imm_buf != nullptr)
        r->imm_data = *imm_buf;

    // The order matters: the digest covers the CDB copy, and the vector has one entry more if a
    // digest is present. So the CDB is placed first, the digest computed next and the entries
    // counted last.
    if ((st = orv_ips_wire_cdb_place(cd, cdb_len)) == ORV_OK) {
        // An empty CDB may come with a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (cdb_len > 0)
            memcpy(r->cdb.ptr, cdb->ptr, cdb_len);
        st = orv_ips_wire_scsi_cmd_digest(s, cd);
    }
    if (st == ORV_OK) {
        // The vector points straight at the caller's immediate data, which is not copied. That
        // memory must stay valid until the PDU has been sent.
        orv_uint32_t n = orv_ips_wire_scsi_cmd_vector(cd, cdb_len, bdtl, imm_buf, imm_sg, nullptr);
        st = orv_ips_mem_iovec_get(cd, &cd->du.iovec, n);
        if (st == ORV_OK)
            (void)orv_ips_wire_scsi_cmd_vector(cd, cdb_len, bdtl, imm_buf, imm_sg, cd->du.iovec.vec);
    }
    // Does by hand what orv_ips_wire_data_unwind does, in the same order. This writer has the
    // session by pointer and no session reference to pass, hence the pointer form of the tag
    // release and the null arguments.
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("wire scsi cmd out", st);
        orv_ips_idref_unlock(data_cmds(), cmdref);
        (void)orv_ips_cmd_done(cmdref, st);
        orv_ips_nexus_itt_release_ptr_impl(s, conn, nullptr, cmdref->type, cmdref);
        orv_ips_idref_cmd_unref_impl(data_cmds(), nullptr, cmdref, ORV_FILE_LINE);
        return st;
    }
    // On success the command stays in the table, and cmdref still names it but is no longer
    // locked.
    orv_ips_idref_unlock(data_cmds(), cmdref);
    return ORV_OK;
}

// On success the descriptor takes over the segment in data, and cmdref names the command unlocked.
// On failure the segment stays with the caller, and the descriptor has already been given back.
orv_status_t orv_ips_wire_scsi_cmd_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                      const orv_ips_buffer_t *header, const orv_ips_buffer_t *data,
                                      orv_ips_idref_t *cmdref)
{
    static const char label[] = "wire scsi cmd in";
    const orv_uint8_t *in = (const orv_uint8_t *)header->ptr;
    // Tested before the session is locked, because the abort is to run without a command lock. The
    // writers use 0 for a tag not yet given out, so it cannot name a command from the peer.
    if (common->itt == 0)
        return orv_ips_wire_data_protocol_error(sidref, label);
    orv_ips_session_ctx_t *s;
    orv_status_t st = orv_ips_nexus_lock_session(sidref, &s);
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_desc_t *cd;
    if ((st = orv_ips_mem_cmd_desc_get(orv_ips_nexus_session_half_id(s), &cd)) != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        orv_ips_nexus_unlock_session(sidref);
        return st;
    }
    // The peer chose the tag, so the descriptor is entered under it. Later data PDUs and the
    // response find the command by this value.
    orv_ips_idref_init(cmdref, ORV_IPS_IDREF_TYPE_CMD, 0, common->itt, nullptr);
    st = orv_ips_cmd_get_ptr_impl(s, &s->connection, ORV_IPS_CMD_DESC_TYPE_SCSI, ORV_IPS_IDREF_TYPE_CMD, cmdref, cd,
                                  ORV_FILE_LINE);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        // The descriptor did not make it into the table, so no reference will ever retire it, and
        // it is handed back here directly. After a successful entry this call would be wrong: from
        // then on the unwinding takes care of it.
        orv_ips_mem_cmd_desc_put(cd);
        orv_ips_nexus_unlock_session(sidref);
        return st;
    }
    cd->caller_mem = ORV_FALSE; /* a pool descriptor: retirement gives it back */
    orv_gettime_mono(&cd->start_time);
    orv_ips_idref_lock(data_cmds(), cmdref);
    // Filled in after the entry, which clears the descriptor, and under the command lock.
    cd->common = *common;
    cd->request_opcode = ORV_IPS_OP_SCSI_CMD;
    orv_ips_wire_data_keep_header(cd, header);
    orv_ips_cmd_scsi_request_t *r = &cd->request.scsi;
    r->flags = in[1];
    // Tells a PDU that contradicts itself from a local failure such as a CDB buffer that could not
    // be had. Both fail the command, but only the first aborts the session, and that has to wait
    // until the command is unwound and the session unlocked.
    bool bad_segment = false;
    if (in[1] & ORV_IPS_SCSI_HDR_RETRY) {
        st = ORV_IPS_E_CMD_RETRY;
    } else {
        r->read = (in[1] & ORV_IPS_SCSI_HDR_READ) != 0;
        r->write = (in[1] & ORV_IPS_SCSI_HDR_WRITE) != 0;
        r->attr = (orv_ips_cmd_attr_t)(in[1] & ORV_IPS_SCSI_HDR_ATTR_MASK);
        r->add_cdb = orv_ips_get16(in + 2);
        r->lun = orv_ips_get64(in + 8);
        r->edtl_done = 0;
        r->edtl = orv_ips_wire_scsi_cmd_edtl(in);
        bool bidi = r->read && r->write;
        // At most 4 * 0xFFFF = 262140, so this cannot overflow.
        orv_uint32_t add_bytes = 4u * r->add_cdb;
        // A missing buffer counts as 0 bytes, so a header that claims additional CDB bytes without
        // a segment fails the test below.
        orv_uint32_t seg = data != nullptr && data->ptr != nullptr ? data->size : 0;
        // An add_cdb of 2 with both directions set needs 8 + 4 = 12 bytes. A segment of 8 is
        // refused; one of 12 passes and leaves no immediate data.
        if ((orv_uint64_t)add_bytes + (bidi ? 4 : 0) > seg) {
            bad_segment = true;
            st = ORV_IPS_E_BAD_HEADER;
        } else if ((st = orv_ips_wire_cdb_place(cd, ORV_IPS_CDB_HEADER_BYTES + add_bytes)) == ORV_OK) {
            // Null when there is no segment. That is harmless, because the test above then lets
            // through neither additional CDB bytes nor a bidirectional word, and d is not read.
            const orv_uint8_t *d = (const orv_uint8_t *)(seg != 0 ? data->ptr : nullptr);
            orv_uint8_t *c = (orv_uint8_t *)r->cdb.ptr;
            // The CDB is put together in one buffer again: the first part comes from header byte
            // 32 onwards, the rest from the start of the segment.
            memcpy(c, in + 32, ORV_IPS_CDB_HEADER_BYTES);
            if (add_bytes != 0)
                memcpy(c + ORV_IPS_CDB_HEADER_BYTES, d, add_bytes);
            orv_uint32_t used = add_bytes;
            r->bdtl = 0;
            if (bidi) {
                // The read is within bounds because the segment test counted these 4 bytes.
                r->bdtl = orv_ips_get32(d + used);
                r->bdtl_done = 0;
                used += 4;
            }
            // imm_data below describes the whole segment, not just the immediate part. A consumer
            // must skip this many bytes: 12 for 8 additional CDB bytes plus the bidirectional
            // word.
            r->imm_data_offset = used;
            if (seg != 0) {
                // Two descriptions of one allocation. wire_buf.data is the one the response writer
                // frees, and it clears both then; freeing through both would release the memory
                // twice.
                cd->wire_buf.data = *data;
                r->imm_data = *data;
            }
            // Immediate data counts as already transferred. With 524 bytes in the segment and 12
            // used, this adds 512. It cannot go below 0, since seg was checked against the same
            // sum.
            r->edtl_done += seg - used;
        }
    }
    if (st != ORV_OK) {
        /* The segment stays the caller's. */
        cd->wire_buf.data = orv_ips_buffer_t{nullptr, 0};
        r->imm_data = orv_ips_buffer_t{nullptr, 0};
        // Both descriptions of the segment had to be cleared first, since a buffer still attached
        // could be freed along with the descriptor while the caller also holds it.
        orv_ips_wire_data_unwind(sidref, cmdref, st, label);
        orv_ips_nexus_unlock_session(sidref);
        return bad_segment ? orv_ips_wire_data_protocol_error(sidref, label) : st;
    }
    orv_ips_idref_unlock(data_cmds(), cmdref);
    orv_ips_nexus_unlock_session(sidref);
    return ORV_OK;
}

/* ---- SCSI response ----------------------------------------------------------------- */

orv_status_t orv_ips_wire_scsi_cmd_rsp_out(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref,
                                           orv_ips_scsi_xfer_flags_t flags, orv_uint32_t brc,
                                           orv_uint32_t bidi_residual, orv_uint8_t status, orv_ips_buffer_t *rsp,
                                           orv_ips_buffer_t *sense)
{
    static const char label[] = "wire scsi cmd rsp out";
    // Bits 0x3 are underflow and overflow for the command's main direction, bits 0xC the same for
    // the bidirectional one. A transfer cannot end both ways, so either pair set together is
    // refused; the response reader applies the same test.
    if ((flags & 0x3) == 0x3 || (flags & 0xC) == 0xC)
        return ORV_IPS_E_BAD_SCSI_FLAGS;
    orv_uint32_t rsp_len = rsp != nullptr && rsp->ptr != nullptr ? rsp->size : 0;
    orv_uint32_t sense_len = sense != nullptr && sense->ptr != nullptr ? sense->size : 0;
    if (rsp_len > 0xFFFF || sense_len > 0xFFFF)
        return ORV_E_INVAL; /* the length words are 16 bits wide */
    orv_status_t st = orv_ips_idref_s_cmd_lock(sidref, cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    orv_ips_cmd_buffers_t *w = &cd->wire_buf;
    // The received command's descriptor is reused for its answer. This replaces the request
    // header, so what is still needed from it must be in the decoded request fields by now.
    orv_ips_mem_use_static_header(cd);
    if (w->data.ptr != nullptr) { /* the command's own segment */
        // By this point the immediate data must have been consumed. The CDB survives, because the
        // reader copied it into a buffer of its own. The pointers are cleared because
        // wire_buf.data is the same field that carries the response data further down.
        orv_ips_mem_generic_buf_put(&w->data);
        w->data = orv_ips_buffer_t{nullptr, 0};
        cd->request.scsi.imm_data = orv_ips_buffer_t{nullptr, 0};
    }
    orv_uint8_t *h = hdr(cd);
    h[0] = ORV_IPS_OP_SCSI_RSP;
    cd->common.opcode = ORV_IPS_OP_SCSI_RSP;
    cd->common.cmd_rn = 0; /* the received command's; a response has none */
    orv_ips_put32(h + 16, cd->itt);
    h[1] |= (flags & ORV_IPS_SCSI_XFER_UNDERFLOW)   ? 0x01
            : (flags & ORV_IPS_SCSI_XFER_OVERFLOW) ? 0x02
                                                   : 0;
    h[1] |= (flags & ORV_IPS_SCSI_XFER_BIDI_UNDERFLOW)   ? 0x04
            : (flags & ORV_IPS_SCSI_XFER_BIDI_OVERFLOW) ? 0x08
                                                        : 0;
    // Cannot overflow through the data parts, as each was limited to 0xFFFF above. 18 bytes of
    // sense data and no response data give 18 plus the header digest.
    cd->common.length = rsp_len + sense_len + orv_ips_wire_data_hd(s);
    orv_ips_put32(h + 4, cd->common.length);
    h[36] = status;
    orv_ips_put32(h + 20, brc);
    orv_ips_put16(h + 40, (orv_uint16_t)rsp_len);
    orv_ips_put16(h + 42, (orv_uint16_t)sense_len);
    orv_ips_put32(h + 44, bidi_residual);
    // The sequence numbers are fetched one after another, and the first failure skips the rest
    // along with the send, so no header with missing numbers goes out.
    orv_uint32_t v = 0;
    if ((st = orv_ips_tx_sched_stat_rn_get(sidref, &v)) == ORV_OK) {
        orv_ips_put32(h + 24, v);
        cd->common.stat_rn = v;
    }
    if (st == ORV_OK && (st = orv_ips_tx_sched_exp_cmd_get(sidref, &v)) == ORV_OK)
        orv_ips_put32(h + 28, v);
    if (st == ORV_OK && (st = orv_ips_tx_sched_max_cmd_get(sidref, &v)) == ORV_OK)
        orv_ips_put32(h + 32, v);
    if (st == ORV_OK) {
        // Two separate buffers do not fit the single wire_buf.data, so this case builds its own
        // vector. With one part or none, orv_ips_wire_prepare_send does the work.
        if (rsp_len != 0 && sense_len != 0) {
            cd->response.scsi.rsp_data = *rsp;
            cd->response.scsi.sense_data = *sense;
            orv_bool_t hd = ORV_FALSE, dd = ORV_FALSE;
            // Has to run before the vector is obtained, because hd decides between 3 and 4
            // entries. The header must be complete by now, and both data parts are recorded in the
            // descriptor first.
            st = orv_ips_cmd_sec_digest(sidref, cd, &hd, &dd);
            if (st == ORV_OK && (st = orv_ips_mem_iovec_get(cd, &cd->du.iovec, hd ? 4 : 3)) == ORV_OK) {
                orv_uint32_t i = 0;
                cd->du.iovec.vec[i++] = {w->header.ptr, w->header.size};
                if (hd)
                    cd->du.iovec.vec[i++] = {w->digest.ptr, w->digest.size};
                // Response data goes before sense data, since the reader finds the sense data by
                // adding rsp_len to the start of the segment.
                cd->du.iovec.vec[i++] = {rsp->ptr, rsp_len};
                cd->du.iovec.vec[i++] = {sense->ptr, sense_len};
                cd->du.cmd_idref_type = cmdref->type;
            }
        } else {
            if (rsp_len != 0)
                w->data = *rsp;
            else if (sense_len != 0)
                w->data = *sense;
            st = orv_ips_wire_prepare_send(sidref, cmdref);
        }
        if (st != ORV_OK) { /* the buffers stay the caller's */
            w->data = orv_ips_buffer_t{nullptr, 0};
            cd->response.scsi.rsp_data = cd->response.scsi.sense_data = orv_ips_buffer_t{nullptr, 0};
        }
    }
    // No unwinding as in the data writers: the command was not created here, so it stays in the
    // table and the caller decides what becomes of it.
    if (st != ORV_OK)
        ORV_IPS_LOG_FAILURE(label, st);
    orv_ips_idref_s_cmd_unlock(sidref, cmdref);
    return st;
}

orv_status_t orv_ips_wire_scsi_cmd_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, orv_ips_buffer_t *data)
{
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 63, ORV_IPS_TRACE_ONE_U32, sidref->id_s);
    // When called from orv_ips_wire_rsp_in the command is already locked, so this lock nests. Each
    // return below must give back this one lock and leave the caller's alone.
    orv_status_t st = orv_ips_idref_lock(data_cmds(), cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("wire scsi cmd rsp in", st);
        return st;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    // Set before the header is checked, so a response that is refused further down still counts as
    // received.
    __atomic_fetch_or(&cd->flags, ORV_IPS_CMD_FLAG_SCSI_RSP_RECEIVED, __ATOMIC_ACQ_REL);
    // The header is read from the descriptor, so the receive path must have put the response
    // header there before this call.
    const orv_uint8_t *h = hdr(cd);
    orv_uint8_t f = h[1];
    if ((f & 0x3) == 0x3 || (f & 0xC) == 0xC) {
        orv_ips_idref_unlock(data_cmds(), cmdref);
        return ORV_IPS_E_BAD_SCSI_FLAGS;
    }
    // Without a segment the two length words are not used, which is why the check below applies
    // only when seg is not 0.
    orv_uint32_t seg = data != nullptr && data->ptr != nullptr ? data->size : 0;
    orv_uint16_t rsp_len = orv_ips_get16(h + 40), sense_len = orv_ips_get16(h + 42);
    // Added in 32 bits, so two words of 0xFFFF give 131070 and do not wrap. A response part of 8
    // and a sense part of 18 need at least 26 bytes; a longer segment is accepted.
    if (seg != 0 && (orv_uint32_t)rsp_len + sense_len > seg) {
        /* The caller's dispatcher aborts the session: it holds no
         * command lock once it has this status. */
        orv_ips_idref_unlock(data_cmds(), cmdref);
        ORV_IPS_LOG_FAILURE("wire scsi cmd rsp in", ORV_IPS_E_BAD_HEADER);
        return ORV_IPS_E_BAD_HEADER;
    }
    orv_ips_cmd_scsi_response_t *r = &cd->response.scsi;
    r->flags = 0;
    // A descriptor may still hold older values here. The chains below can use else because both
    // bits of a pair were ruled out above.
    r->ru = r->ro = r->bidi_ru = r->bidi_ro = ORV_FALSE;
    if (f & 0x1) {
        r->ru = ORV_TRUE;
        r->flags = ORV_IPS_SCSI_XFER_UNDERFLOW;
    } else if (f & 0x2) {
        r->ro = ORV_TRUE;
        r->flags = ORV_IPS_SCSI_XFER_OVERFLOW;
    }
    if (f & 0x4) {
        r->bidi_ru = ORV_TRUE;
        r->flags |= ORV_IPS_SCSI_XFER_BIDI_UNDERFLOW;
    } else if (f & 0x8) {
        r->bidi_ro = ORV_TRUE;
        r->flags |= ORV_IPS_SCSI_XFER_BIDI_OVERFLOW;
    }
    r->brc = orv_ips_get32(h + 20);
    r->status = h[36];
    r->bidi_residual_count = orv_ips_get32(h + 44);
    // The caller's result record, carried over when the command was sent. It may be absent, and
    // then the segment just stays with the descriptor.
    orv_ips_scsi_cmd_results_t *res = cd->results.scsi;
    if (res != nullptr) {
        res->flags = r->flags;
        res->brc = r->brc;
        res->status = r->status;
        res->bidi_residual_count = r->bidi_residual_count;
        res->rsp_data = res->sense_data = orv_ips_buffer_t{nullptr, 0};
        // Both parts are pointers into one segment. With lengths 8 and 18 the sense data starts at
        // p + 8, inside the allocation, so it must not be freed on its own. Clearing *data at the
        // end tells the caller that the segment has changed hands.
        if (seg != 0) {
            orv_uint8_t *p = (orv_uint8_t *)data->ptr;
            if (rsp_len != 0)
                res->rsp_data = orv_ips_buffer_t{p, rsp_len};
            if (sense_len != 0)
                res->sense_data = orv_ips_buffer_t{p + rsp_len, sense_len};
            /* The segment is the result record's now (a segment with
             * neither part stays the descriptor's). */
            if (cd->wire_buf.data.ptr == data->ptr)
                cd->wire_buf.data = orv_ips_buffer_t{nullptr, 0};
            if (rsp_len == 0 && sense_len == 0)
                cd->wire_buf.data = *data;
            *data = orv_ips_buffer_t{nullptr, 0};
        }
    } else if (seg != 0) {
        cd->wire_buf.data = *data; /* freed with the descriptor */
        *data = orv_ips_buffer_t{nullptr, 0};
    }
    orv_ips_idref_unlock(data_cmds(), cmdref);
    return ORV_OK;
}

orv_status_t orv_ips_wire_rsp_in(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref, const orv_ips_cmd_common_t *common,
                                 orv_ips_buffer_t *data, orv_bool_t *logged_out)
{
    // Holds session and command together while the answer is handled, so the handlers below run
    // with both locked.
    orv_status_t st = orv_ips_idref_s_cmd_lock(sidref, cmdref);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE("wire rsp in", st);
        return st;
    }
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    /* The received fields name the answer; the descriptor holds them too
     * once the receive path has copied them in. */
    orv_uint8_t opcode = common != nullptr ? common->opcode : cd->common.opcode;
    switch (opcode) {
    case ORV_IPS_OP_SCSI_RSP:
        st = orv_ips_wire_scsi_cmd_rsp_in(sidref, cmdref, data);
        break;
    case ORV_IPS_OP_TSK_RSP:
        st = orv_ips_wire_taskmgmt_cmd_rsp_in(sidref, cmdref);
        break;
    case ORV_IPS_OP_LOGIN_RSP:
        st = orv_ips_wire_login_rsp_in(sidref, cmdref, data);
        break;
    case ORV_IPS_OP_TXT_RSP:
        st = orv_ips_wire_txt_cmd_rsp_in(sidref, cmdref, common, data);
        break;
    case ORV_IPS_OP_LOGOUT_RSP:
        /* Nothing more is read on this connection after its logout answer. */
        st = orv_ips_nexus_connection_read_cb_disable(sidref);
        if (st != ORV_OK) {
            ORV_IPS_LOG_FAILURE("wire rsp in", st);
            break;
        }
        // logged_out is set whatever this returns: once reading is disabled, the connection is
        // finished for the caller in either case.
        st = orv_ips_wire_logout_rsp_in(sidref, cmdref);
        if (logged_out != nullptr)
            *logged_out = ORV_TRUE;
        break;
    default:
        // An unexpected opcode fails this call alone; the session is not aborted for it.
        orv_ips_log_error_internal(5, "wire rsp in, opcode not handled, %d\n", (int)opcode);
        st = ORV_E_NOT_SUPPORTED;
        break;
    }
    // Both locks must be gone before the abort below, which is not to run with a command locked.
    orv_ips_idref_s_cmd_unlock(sidref, cmdref);
    // Of the handlers' errors, just the bad header ends the session. Others, such as contradictory
    // SCSI flags, are only reported to the caller.
    if (st == ORV_IPS_E_BAD_HEADER)
        (void)orv_ips_nexus_session_abort(sidref, ORV_IPS_E_BAD_HEADER, ORV_FALSE);
    return st;
}

/* ---- data-out ------------------------------------------------------------------- */

orv_status_t orv_ips_wire_data_i2t_out(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, orv_uint64_t lun,
                                       const orv_ips_buffer_t *data, const orv_ips_iovec_t *iovec,
                                       const orv_uint64_t *iovec_index, orv_bool_t uniform_iovec,
                                       orv_uint32_t buffer_offset, orv_uint32_t buffer_len,
                                       orv_ips_tag_t target_tag, orv_ips_idref_t *dataref)
{
    static const char label[] = "wire data i2t out";
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 66, ORV_IPS_TRACE_ONE_U32, sidref->id_s);
    // The data comes either as one flat buffer or as a vector plus an index of offsets. If both
    // are given, the flat buffer wins.
    bool vector = iovec != nullptr && iovec->vec != nullptr && iovec->len != 0;
    if ((data == nullptr || data->ptr == nullptr) && !vector)
        return ORV_E_INVAL;
    if (data == nullptr || data->ptr == nullptr) {
        if (buffer_len == 0 || iovec_index == nullptr)
            return ORV_E_INVAL;
        // iovec_index holds the offset at which each entry starts, so the last one plus its length
        // is the total. Entries of 4096, 4096 and 1024 bytes have the index 0, 4096, 8192 and the
        // total 9216; offset 8192 with length 1024 fits, length 1025 does not.
        orv_uint64_t total = iovec_index[iovec->len - 1] + iovec->vec[iovec->len - 1].iov_len;
        if ((orv_uint64_t)buffer_offset + buffer_len > total)
            return ORV_IPS_E_BUFFER_OVERFLOW;
    } else {
        // The flat buffer is already the piece to send: its size is used as the length, buffer_len
        // is ignored, and buffer_offset just goes into the header.
        vector = false;
    }
    orv_ips_session_hold held(sidref);
    if (held.st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, held.st);
        return held.st;
    }
    orv_ips_cmd_desc_t *scsi = (orv_ips_cmd_desc_t *)scsiref->ptr;
    ORV_ASSERT(scsi != nullptr);
    // The data PDU gets a table entry and tag of its own, for local bookkeeping. On the wire it
    // carries the tag of the SCSI command instead.
    orv_ips_idref_init(dataref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = orv_ips_cmd_get_impl(sidref, ORV_IPS_CMD_DESC_TYPE_DATA, ORV_IPS_IDREF_TYPE_CMD, dataref,
                                           nullptr, ORV_FILE_LINE);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    orv_ips_idref_lock(data_cmds(), dataref);
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)dataref->ptr;
    orv_ips_wire_data_fresh(cd, ORV_IPS_OP_DATA_WRITE);
    cd->request.i2t.lun = lun;
    cd->request.i2t.buffer_offset = buffer_offset;
    cd->request.i2t.target_tag = target_tag;
    orv_uint32_t len = vector ? buffer_len : data->size;
    orv_uint32_t hd = 0;
    // From here on the descriptor exists and is locked, so each failure leaves through the unwind
    // helper rather than by a plain return.
    if ((st = orv_ips_wire_get_header_digest_len(sidref, &hd)) != ORV_OK)
        return orv_ips_wire_data_unwind(sidref, dataref, st, label);
    orv_uint8_t *h = hdr(cd);
    cd->common.length = len + hd;
    orv_ips_put32(h + 4, cd->common.length);
    orv_ips_put32(h + 8, (orv_uint32_t)(lun >> 32));
    orv_ips_put32(h + 12, (orv_uint32_t)lun);
    // The command's tag, not that of this descriptor: the receiver uses it to find the command the
    // data belongs to.
    orv_ips_put32(h + 16, scsi->itt);
    orv_ips_put32(h + 20, target_tag);
    orv_ips_put32(h + 40, buffer_offset);
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 71, ORV_IPS_TRACE_TWO_U32, len, buffer_offset);
    orv_uint32_t v = 0;
    if ((st = orv_ips_tx_sched_exp_stat_get(sidref, &v)) != ORV_OK)
        return orv_ips_wire_data_unwind(sidref, dataref, st, label);
    cd->common.exp_stat_rn = v;
    orv_ips_put32(h + 28, v);

    orv_ips_cmd_buffers_t *w = &cd->wire_buf;
    if (!vector) {
        w->data = *data;
        cd->request.i2t.data = *data;
    } else {
        orv_uint32_t e = (orv_uint32_t)iovec->vec[0].iov_len;
        // The short way when the entries have equal size and the piece starts and ends on entry
        // boundaries: whole entries are copied without a search. With entries of 4096, offset 8192
        // and length 8192, that is 2 entries from entry 2 on. The test of e also protects the
        // divisions.
        if (uniform_iovec && e != 0 && buffer_offset % e == 0 && buffer_len % e == 0) {
            if ((st = orv_ips_mem_iovec_get(cd, &w->sg_iovec, buffer_len / e)) == ORV_OK)
                orv_sock_iov_clone(iovec->vec + buffer_offset / e, buffer_len / e, w->sg_iovec.vec);
        } else {
            orv_uint64_t start;
            orv_uint32_t entry, count = 0;
            // Finds the entry that contains buffer_offset, then counts the entries needed before
            // getting the vector. With entries of 4096, offset 5000 and length 4000, the start is
            // 4096 in entry 1 and within is 904; 3192 bytes come from there and 808 from entry 2,
            // so count is 2.
            orv_ips_sg_find_offset_with_index(iovec_index, iovec->len, buffer_offset, &start, &entry);
            orv_uint32_t within = buffer_offset - (orv_uint32_t)start;
            st = orv_sock_iov_count_iovec(iovec->vec + entry, iovec->len - entry, within, buffer_len, &count);
            if (st == ORV_OK && (st = orv_ips_mem_iovec_get(cd, &w->sg_iovec, count)) == ORV_OK) {
                orv_uint32_t n = count;
                st = orv_sock_iov_clone_partial(iovec->vec + entry, iovec->len - entry, w->sg_iovec.vec, &n, within,
                                                buffer_len);
                // Counting and copying walk the same entries with the same limits, so they must
                // agree; otherwise the vector would have the wrong length.
                ORV_ASSERT(st != ORV_OK || n == count);
            }
        }
        w->sg_byte_len = cd->common.length;
    }
    if (st == ORV_OK)
        st = orv_ips_wire_prepare_send(sidref, dataref);
    if (st == ORV_OK) {
        // The data PDU holds a reference to its SCSI command, so the command's descriptor stays
        // around while the PDU is in use. The pointer is at hand, so no lookup by tag is needed.
        orv_ips_idref_init(&cd->cmd_idref, ORV_IPS_IDREF_TYPE_CMD, scsiref->id_s, scsi->itt, nullptr);
        st = orv_ips_idref_ref_ptr(data_cmds(), &cd->cmd_idref, scsi);
    }
    if (st != ORV_OK)
        return orv_ips_wire_data_unwind(sidref, dataref, st, label);
    orv_ips_idref_unlock(data_cmds(), dataref);
    return ORV_OK;
}

orv_status_t orv_ips_wire_data_i2t_in(orv_ips_idref_t *sidref, const orv_ips_cmd_common_t *common,
                                      const orv_ips_buffer_t *header, const orv_ips_buffer_t *data,
                                      orv_ips_idref_t *dataref)
{
    static const char label[] = "wire data i2t in";
    orv_ips_session_hold held(sidref);
    if (held.st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, held.st);
        return held.st;
    }
    // Entered under a new local tag. The tag in the PDU belongs to the SCSI command and is already
    // in use in the same table.
    orv_ips_idref_init(dataref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = orv_ips_cmd_get_impl(sidref, ORV_IPS_CMD_DESC_TYPE_DATA, ORV_IPS_IDREF_TYPE_CMD, dataref,
                                           nullptr, ORV_FILE_LINE);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    orv_ips_idref_lock(data_cmds(), dataref);
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)dataref->ptr;
    // Copied after the entry for the same reason as in the command reader: entering clears the
    // descriptor.
    cd->common = *common;
    cd->request_opcode = ORV_IPS_OP_DATA_WRITE;
    orv_ips_wire_data_keep_header(cd, header);
    const orv_uint8_t *h = hdr(cd);
    if (data != nullptr) {
        cd->wire_buf.data = *data;
        cd->request.i2t.data = *data;
    }
    cd->request.i2t.lun = orv_ips_get64(h + 8);
    cd->request.i2t.target_tag = orv_ips_get32(h + 20);
    cd->request.i2t.buffer_offset = orv_ips_get32(h + 40);
    // Only the tag from the wire is known here, so the command is looked up by it. The lookup
    // fails if there is no such command, for example because it has ended in the meantime; then
    // this PDU is unwound and the session goes on.
    orv_ips_idref_init(&cd->cmd_idref, ORV_IPS_IDREF_TYPE_CMD, dataref->id_s, common->itt, nullptr);
    st = orv_ips_idref_ref(data_cmds(), &cd->cmd_idref);
    if (st != ORV_OK)
        return orv_ips_wire_data_unwind(sidref, dataref, orv_ips_idref_translate_error(st, ORV_IPS_IDREF_TYPE_CMD),
                                        label);
    orv_ips_idref_unlock(data_cmds(), dataref);
    return ORV_OK;
}

/* ---- data-in -------------------------------------------------------------------- */

orv_status_t orv_ips_wire_data_t2i_out(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, const orv_ips_buffer_t *data,
                                       orv_uint32_t buffer_offset, orv_uint32_t flags, orv_uint32_t residual_count,
                                       orv_uint8_t status, orv_uint8_t protocol_status, orv_ips_idref_t *dataref)
{
    static const char label[] = "wire data t2i out";
    // Refused before anything is locked or created, so there is nothing to undo.
    if (flags & 0x2)
        return ORV_IPS_E_DATARN;
    orv_ips_session_hold held(sidref);
    if (held.st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, held.st);
        return held.st;
    }
    orv_ips_idref_init(dataref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = orv_ips_cmd_get_impl(sidref, ORV_IPS_CMD_DESC_TYPE_DATA, ORV_IPS_IDREF_TYPE_CMD, dataref,
                                           nullptr, ORV_FILE_LINE);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    orv_ips_idref_lock(data_cmds(), dataref);
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)dataref->ptr;
    orv_ips_wire_data_fresh(cd, ORV_IPS_OP_DATA_READ);
    orv_ips_cmd_data_t2i_t *t = &cd->request.t2i;
    t->buffer_offset = buffer_offset;
    t->data = data != nullptr ? *data : orv_ips_buffer_t{nullptr, 0};
    t->flags = flags;
    t->status = status;
    t->protocol_status = protocol_status;
    t->residual_count = residual_count;
    orv_uint8_t *h = hdr(cd);
    if (flags & 0x1)
        h[1] |= 0x05; /* status present, underflow */
    orv_uint32_t hd = 0, v = 0;
    if ((st = orv_ips_wire_get_header_digest_len(sidref, &hd)) != ORV_OK)
        return orv_ips_wire_data_unwind(sidref, dataref, st, label);
    // With no data given the size is 0, and a PDU that carries just the status has the digest size
    // as its length.
    cd->common.length = t->data.size + hd;
    orv_ips_put32(h + 4, cd->common.length);
    orv_ips_put32(h + 16, scsiref->id_cmd);
    orv_ips_put32(h + 20, residual_count);
    // A failure does not return at once. The remaining fields are still filled in, but st holds
    // back the send and the reference, and everything ends in the one unwind below.
    if ((st = orv_ips_tx_sched_exp_cmd_get(sidref, &v)) == ORV_OK) {
        orv_ips_put32(h + 28, v);
        st = orv_ips_tx_sched_max_cmd_get(sidref, &v);
        orv_ips_put32(h + 32, v);
    }
    h[36] = status;
    h[37] = protocol_status;
    orv_ips_put32(h + 40, buffer_offset);
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 69, ORV_IPS_TRACE_TWO_U32, residual_count, buffer_offset);
    cd->wire_buf.data = t->data;
    if (st == ORV_OK)
        st = orv_ips_wire_prepare_send(sidref, dataref);
    if (st == ORV_OK) {
        // Looked up by tag, unlike in the data-out writer, so this step also finds out whether the
        // command still exists.
        orv_ips_idref_init(&cd->cmd_idref, ORV_IPS_IDREF_TYPE_CMD, dataref->id_s, scsiref->id_cmd, nullptr);
        st = orv_ips_idref_ref(data_cmds(), &cd->cmd_idref);
    }
    if (st != ORV_OK)
        return orv_ips_wire_data_unwind(sidref, dataref, orv_ips_idref_translate_error(st, ORV_IPS_IDREF_TYPE_CMD),
                                        label);
    orv_ips_idref_unlock(data_cmds(), dataref);
    return ORV_OK;
}

// Works on the session, connection and command pointers of the receive path and takes no session
// lock itself. It reads no payload: length and offset tell the caller how much to receive and
// where in the command's memory it goes.
orv_status_t orv_ips_wire_data_t2i_in(orv_ips_session_ctx_t *s, orv_ips_connection_ctx_t *conn,
                                      orv_ips_cmd_desc_t *scsi, const orv_ips_cmd_common_t *common,
                                      const orv_ips_buffer_t *header, orv_uint32_t *length, orv_uint32_t *offset,
                                      orv_ips_idref_t *dataref)
{
    static const char label[] = "wire data t2i in";
    ORV_ASSERT(length != nullptr && offset != nullptr);
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 65, ORV_IPS_TRACE_ONE_U32, (orv_uint32_t)s->isid);
    const orv_uint8_t *in = (const orv_uint8_t *)header->ptr;
    orv_uint32_t off = orv_ips_get32(in + 40);
    /* Nothing is read into the command's memory past its end. */
    orv_uint64_t end = (orv_uint64_t)off + common->length;
    const orv_ips_cmd_scsi_request_t *r = &scsi->request.scsi;
    // The sum is taken in 64 bits, as 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass. With a
    // buffer of 4096, offset 4000 and length 200 end at 4200 and are refused, before a descriptor
    // exists that would need unwinding.
    if (r->data_in.ptr != nullptr) {
        if (end > r->data_in.size) {
            ORV_IPS_LOG_FAILURE(label, ORV_IPS_E_BUFFER_OVERFLOW);
            return ORV_IPS_E_BUFFER_OVERFLOW;
        }
    } else if (scsi->wire_buf.sg_iovec.vec != nullptr && scsi->wire_buf.sg_iovec.len != 0) {
        // A command that receives into a vector must have recorded the vector's total beforehand;
        // the limit is taken from there.
        ORV_ASSERT(r->sg_in_length != 0);
        if (end > r->sg_in_length) {
            ORV_IPS_LOG_FAILURE(label, ORV_IPS_E_BUFFER_OVERFLOW);
            return ORV_IPS_E_BUFFER_OVERFLOW;
        }
    }
    orv_ips_idref_init(dataref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = orv_ips_cmd_get_ptr_impl(s, conn, ORV_IPS_CMD_DESC_TYPE_DATA, ORV_IPS_IDREF_TYPE_CMD, dataref,
                                               nullptr, ORV_FILE_LINE);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        return st;
    }
    orv_ips_idref_lock(data_cmds(), dataref);
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)dataref->ptr;
    cd->common = *common;
    cd->request_opcode = ORV_IPS_OP_DATA_READ;
    orv_ips_wire_data_keep_header(cd, header);
    orv_ips_cmd_data_t2i_t *t = &cd->request.t2i;
    t->residual_count = orv_ips_get32(in + 20);
    t->status = in[36];
    t->protocol_status = in[37];
    t->flags = in[1];
    t->buffer_offset = off;
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 70, ORV_IPS_TRACE_TWO_U32, t->residual_count, off);
    *length = common->length;
    *offset = off;
    // Names the SCSI command as the owner of this PDU and takes a reference by pointer, which the
    // caller already has from finding the command.
    orv_ips_idref_init(&cd->cmd_idref, ORV_IPS_IDREF_TYPE_CMD, s->isid, scsi->itt, nullptr);
    st = orv_ips_idref_ref_ptr(data_cmds(), &cd->cmd_idref, scsi);
    // The same order as in orv_ips_wire_data_unwind, written out because only the session pointer
    // is available here.
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        orv_ips_idref_unlock(data_cmds(), dataref);
        (void)orv_ips_cmd_done(dataref, st);
        orv_ips_nexus_itt_release_ptr_impl(s, conn, nullptr, dataref->type, dataref);
        orv_ips_idref_cmd_unref_impl(data_cmds(), nullptr, dataref, ORV_FILE_LINE);
        return st;
    }
    orv_ips_idref_unlock(data_cmds(), dataref);
    return ORV_OK;
}

/* ---- R2T ------------------------------------------------------------------------ */

namespace {

/* A new R2T descriptor in the command table, locked; a failure is logged
 * and ends the SCSI command it was for. */
orv_status_t r2t_new(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, orv_ips_idref_t *r2tref, const char *label,
                     orv_ips_cmd_desc_t **cd)
{
    // On success the caller gets the descriptor locked and must unlock r2tref on every path. On
    // failure there is nothing left to release.
    orv_ips_idref_init(r2tref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    orv_status_t st = orv_ips_cmd_get_impl(sidref, ORV_IPS_CMD_DESC_TYPE_R2T, ORV_IPS_IDREF_TYPE_CMD, r2tref,
                                           nullptr, ORV_FILE_LINE);
    if (st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, st);
        (void)orv_ips_cmd_done(scsiref, st);
        return st;
    }
    orv_ips_idref_lock(data_cmds(), r2tref);
    *cd = (orv_ips_cmd_desc_t *)r2tref->ptr;
    return ORV_OK;
}

} // namespace

orv_status_t orv_ips_wire_r2t_out(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, orv_uint32_t xfer_len,
                                  orv_uint32_t buffer_offset, void *dst, orv_ips_idref_t *r2tref)
{
    static const char label[] = "wire r2t out";
    orv_ips_session_hold held(sidref);
    if (held.st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, held.st);
        return held.st;
    }
    orv_ips_cmd_desc_t *cd;
    orv_status_t st = r2t_new(sidref, scsiref, r2tref, label, &cd);
    if (st != ORV_OK)
        return st;
    orv_ips_wire_data_fresh(cd, ORV_IPS_OP_R2T);
    orv_uint8_t *h = hdr(cd);
    // An R2T carries the SCSI command's tag at byte 8, not at 16 like the data PDUs.
    orv_ips_put32(h + 8, scsiref->id_cmd);
    orv_ips_put32(h + 12, xfer_len);
    orv_ips_put32(h + 16, buffer_offset);
    // Starts at 0 so that the failure path can tell whether a transfer tag was obtained and has to
    // be given back.
    orv_ips_tag_t trid = 0;
    orv_uint32_t v = 0;
    if ((st = orv_ips_nexus_trid_get(sidref->id_s, scsiref->id_cmd, &trid)) == ORV_OK) {
        orv_ips_put32(h + 28, trid);
        orv_ips_cmd_r2t_request_t *r = &cd->request.r2t;
        // Stays on this side and does not go into the header, unlike the length, offset and tag
        // next to it.
        r->dst_buffer = dst;
        r->buffer_offset = buffer_offset;
        r->transfer_len = xfer_len;
        r->target_transfer_tag = trid;
        ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 67, ORV_IPS_TRACE_TWO_U32, xfer_len, buffer_offset);
        if ((st = orv_ips_tx_sched_exp_cmd_get(sidref, &v)) == ORV_OK) {
            orv_ips_put32(h + 20, v);
            st = orv_ips_tx_sched_max_cmd_get(sidref, &v);
            orv_ips_put32(h + 24, v);
        }
    }
    // The reference to the command is taken before the PDU is prepared, so nothing can fail any
    // more once it is ready to send.
    if (st == ORV_OK) {
        orv_ips_idref_init(&cd->cmd_idref, ORV_IPS_IDREF_TYPE_CMD, r2tref->id_s, scsiref->id_cmd, nullptr);
        st = orv_ips_idref_ref(data_cmds(), &cd->cmd_idref);
        st = orv_ips_idref_translate_error(st, ORV_IPS_IDREF_TYPE_CMD);
    }
    if (st == ORV_OK)
        st = orv_ips_wire_prepare_send(sidref, r2tref);
    if (st != ORV_OK) {
        /* The command cannot get its data: it ends here. */
        ORV_IPS_LOG_FAILURE(label, st);
        // On success the tag stays taken, since the peer's data will come back under it.
        if (trid != 0)
            (void)orv_ips_nexus_trid_put(trid);
        // The shared unwind helper does not fit, as it completes one command and here there are
        // two: the SCSI command and the R2T itself. Both get the same status, and only the R2T is
        // released.
        orv_ips_idref_unlock(data_cmds(), r2tref);
        (void)orv_ips_cmd_done(scsiref, st);
        (void)orv_ips_cmd_done(r2tref, st);
        orv_ips_nexus_itt_release_impl(sidref, r2tref->type, r2tref);
        orv_ips_idref_cmd_unref_impl(data_cmds(), sidref, r2tref, ORV_FILE_LINE);
        return st;
    }
    orv_ips_idref_unlock(data_cmds(), r2tref);
    return ORV_OK;
}

orv_status_t orv_ips_wire_r2t_in(orv_ips_idref_t *sidref, orv_ips_idref_t *scsiref, const orv_ips_cmd_common_t *common,
                                 const orv_ips_buffer_t *header, orv_ips_idref_t *r2tref)
{
    static const char label[] = "wire r2t in";
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 64, ORV_IPS_TRACE_ONE_U32, sidref->id_s);
    /* An R2T has no data segment; one that claims one would leave the
     * stream out of step. */
    if (common->length != 0)
        return orv_ips_wire_data_protocol_error(sidref, label);
    orv_ips_session_hold held(sidref);
    if (held.st != ORV_OK) {
        ORV_IPS_LOG_FAILURE(label, held.st);
        return held.st;
    }
    orv_ips_cmd_desc_t *cd;
    orv_status_t st = r2t_new(sidref, scsiref, r2tref, label, &cd);
    if (st != ORV_OK)
        return st;
    cd->common = *common;
    cd->request_opcode = ORV_IPS_OP_R2T;
    orv_gettime_mono(&cd->start_time);
    orv_ips_wire_data_keep_header(cd, header);
    const orv_uint8_t *h = hdr(cd);
    orv_ips_cmd_r2t_request_t *r = &cd->request.r2t;
    // The same offsets as in the writer: length at 12, buffer offset at 16, transfer tag at 28.
    // They are only recorded; sending the data is up to the caller.
    r->transfer_len = orv_ips_get32(h + 12);
    r->buffer_offset = orv_ips_get32(h + 16);
    r->target_transfer_tag = orv_ips_get32(h + 28);
    ORV_IPS_DEBUG_TRACE(ORV_IPS_TRACE_BIT_DATA, 68, ORV_IPS_TRACE_TWO_U32, r->transfer_len, r->buffer_offset);
    orv_ips_idref_init(&cd->cmd_idref, ORV_IPS_IDREF_TYPE_CMD, scsiref->id_s, scsiref->id_cmd, nullptr);
    st = orv_ips_idref_ref(data_cmds(), &cd->cmd_idref);
    // The command asked for is no longer in the table. As in the writer, both the command and the
    // R2T are completed with the translated error, then the R2T gives up its tag and its
    // reference.
    if (st != ORV_OK) {
        st = orv_ips_idref_translate_error(st, ORV_IPS_IDREF_TYPE_CMD);
        ORV_IPS_LOG_FAILURE(label, st);
        orv_ips_idref_unlock(data_cmds(), r2tref);
        (void)orv_ips_cmd_done(scsiref, st);
        (void)orv_ips_cmd_done(r2tref, st);
        orv_ips_nexus_itt_release_impl(sidref, r2tref->type, r2tref);
        orv_ips_idref_cmd_unref_impl(data_cmds(), sidref, r2tref, ORV_FILE_LINE);
        return st;
    }
    orv_ips_idref_unlock(data_cmds(), r2tref);
    return ORV_OK;
}
