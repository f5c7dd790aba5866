/*
 * The PDU functions every opcode shares: one table gives each opcode's
 * names and where its numbering fields lie; the reader, the command-number
 * writer and the dump all go by it.
 */
#include "ips/orv_ips_wire.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_hexdump.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_mem.h"
#include "ips/orv_ips_sec.h"
#include "ips/orv_ips_trace.h"

// Turns a received header into the common numbering fields, and a filled descriptor into the I/O
// vector that goes out. On receive, one table lookup by opcode picks the offsets, and the session
// is locked only when a nonzero length has to lose its header digest. On send, the digests are
// settled first, because they decide how many entries the vector needs; the vector is then built
// under the command's lock. The command number is written separately, into a header that already
// names its opcode. The name functions and the dump use the same lookup to recognise an opcode.
orv_uint8_t orv_ips_wire_zero_buf[16];

namespace {

/* Header offsets of the numbering fields of one opcode (-1: not carried). */
struct orv_ips_wire_op {
    orv_uint8_t opcode;
    const char *name;
    // Label of the dump, shortened in some rows: 0x05 is "DATA WR" here and "DATA WRITE" in name.
    const char *dump_name;
    // The rows below fill these by position, so reordering them shifts the meaning of each row.
    // The type is signed for the -1 marker.
    signed char length, itt, cmd_rn, exp_stat_rn, stat_rn, exp_cmd_rn, max_cmd_rn, status;
};

// Reading one row: 0x41 has its length at 4, task tag at 16, no command or expected status number,
// then status number at 24, expected and highest command numbers at 28 and 32, and the status byte
// at 36. Offsets are not uniform: R2T keeps its tag at 8 and its command numbers at 20 and 24.
const orv_ips_wire_op orv_ips_wire_ops[] = {
    {0x00, "NOP OUT", "NOP OUT", -1, -1, -1, 28, -1, -1, -1, -1},
    {0x01, "SCSI CMD", "SCSI CMD", 4, 16, 24, 28, -1, -1, -1, -1},
    {0x02, "TSK CMD", "TSK CMD", 4, 16, 24, 28, -1, -1, -1, -1},
    {0x03, "LOGIN CMD", "LOGIN CMD", 4, 16, 24, -1, -1, -1, -1, -1},
    {0x04, "TXT CMD", "TXT CMD", 4, 16, 24, -1, -1, 28, -1, -1},
    {0x05, "DATA WRITE", "DATA WR", 4, 16, -1, 28, -1, -1, -1, -1},
    {0x06, "PING CMD", "PING CMD", 4, 16, 24, 28, -1, -1, -1, -1},
    {0x08, "LOGOUT CMD", "LOGOUT C", 4, 16, 24, 28, -1, -1, -1, -1},
    {0x40, "NOP IN", "NOP IN", 4, -1, -1, -1, -1, 28, 32, -1},
    {0x41, "SCSI RSP", "SCSI RSP", 4, 16, -1, -1, 24, 28, 32, 36},
    {0x42, "TSK RSP", "TSK RSP", 4, 16, -1, -1, 24, 28, 32, -1},
    {0x43, "LOGIN RSP", "LOGIN RSP", 4, 16, -1, -1, 24, 28, 32, 36},
    {0x44, "TXT RSP", "TXT RSP", 4, 16, -1, -1, 24, 28, 32, -1},
    {0x45, "DATA READ", "DATA RD", 4, 16, -1, -1, -1, 28, 32, -1},
    {0x46, "PING RSP", "PING RSP", 4, 16, -1, -1, 24, 28, 32, -1},
    {0x48, "LOGOUT RSP", "LOGOUT R", 4, 16, -1, -1, 24, -1, -1, 36},
    {0x50, "R2T", "R2T", 4, 8, -1, -1, -1, 20, 24, -1},
    {0x51, "ASYNC EVENT", "ASYNC", 4, -1, -1, -1, 24, 28, 32, -1},
    {0x7F, "NOT UNDERSTOOD", "NOT UNDER", 4, -1, -1, -1, -1, -1, -1, -1},
};

// Linear search that returns a pointer into the constant table, so the result stays valid and must
// not be freed. Callers have to handle nullptr, which means an opcode outside the set.
const orv_ips_wire_op *orv_ips_wire_op_of(orv_uint8_t opcode)
{
    // Bit 7 belongs to framing, not to the opcode: 0x81 is turned away here, while 0x07 runs
    // through the table and finds no row.
    if (opcode & 0x80)
        return nullptr;
    for (const orv_ips_wire_op &op : orv_ips_wire_ops)
        if (op.opcode == opcode)
            return &op;
    return nullptr;
}

// A field the opcode does not carry reads as 0, so a caller cannot tell an absent number from one
// that was sent as 0.
orv_uint32_t orv_ips_wire_field(const orv_uint8_t *h, signed char off)
{
    return off < 0 ? 0 : orv_ips_get32(h + off);
}

/* The opcodes whose command number is written at send time. */
bool orv_ips_wire_carries_cmdrn(orv_uint8_t opcode)
{
    // LOGIN CMD is left out although it has a number at offset 24: the login writer puts the
    // initial command number there itself, and it must not be overwritten at send time.
    return opcode == ORV_IPS_OP_SCSI_CMD || opcode == ORV_IPS_OP_TSK_CMD || opcode == ORV_IPS_OP_TXT_CMD ||
           opcode == ORV_IPS_OP_PING_CMD || opcode == ORV_IPS_OP_LOGOUT_CMD;
}

} // namespace

// The array is a writable global, so this restores the zeros that its users rely on for padding.
void orv_ips_wire_init(void)
{
    memset(orv_ips_wire_zero_buf, 0, sizeof(orv_ips_wire_zero_buf));
}

// Reads header bytes up to offset 36, so h must point to a whole header. The result depends on how
// far it gets: a bad opcode leaves just the opcode, and a failed session lock leaves all fields
// filled but the length still as sent, header digest included.
orv_status_t orv_ips_wire_header_in(orv_ips_idref_t *sidref, const orv_uint8_t *h, orv_ips_cmd_common_t *c)
{
    // Cleared before the lookup, so that a rejected opcode does not leave numbers of an earlier
    // PDU in c.
    memset(c, 0, sizeof(*c));
    c->opcode = h[0];
    const orv_ips_wire_op *op = orv_ips_wire_op_of(h[0]);
    if (op == nullptr)
        return ORV_IPS_E_BAD_OPCODE;
    c->length = orv_ips_wire_field(h, op->length);
    c->itt = orv_ips_wire_field(h, op->itt);
    c->cmd_rn = orv_ips_wire_field(h, op->cmd_rn);
    c->exp_stat_rn = orv_ips_wire_field(h, op->exp_stat_rn);
    c->stat_rn = orv_ips_wire_field(h, op->stat_rn);
    c->exp_cmd_rn = orv_ips_wire_field(h, op->exp_cmd_rn);
    c->max_cmd_rn = orv_ips_wire_field(h, op->max_cmd_rn);
    c->status = op->status < 0 ? 0 : h[op->status];
    // There is nothing to subtract from 0, so a PDU without a length succeeds without touching the
    // session. NOP OUT always ends here, since its row has no length offset.
    if (c->length == 0)
        return ORV_OK;

    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    orv_status_t st = orv_ips_idref_lock(tab, sidref);
    if (st != ORV_OK)
        return st;
    orv_ips_session_ctx_t *s = (orv_ips_session_ctx_t *)sidref->ptr;
    // The digest size belongs to the session's active context and is read under the lock. With a
    // 4-byte header digest, a wire length of 516 becomes 512 data bytes, and a wire length of 4
    // becomes 0.
    orv_uint32_t hd = s->active_ctx->header_digest_sz;
    // The login tag is recorded when a login is accepted; a text response with that tag keeps its
    // full length.
    if (c->opcode == ORV_IPS_OP_TXT_RSP && c->itt == s->login_itt)
        hd = 0;
    orv_ips_idref_unlock(tab, sidref);
    /* A length shorter than the header digest it must include leaves no
     * data rather than wrapping to a huge length. */
    c->length = c->length > hd ? c->length - hd : 0;
    return ORV_OK;
}

// Looks at two bits alone and does not check that the opcode exists; that is left to the header
// reader. The two failures share a status and differ in their trace number.
orv_status_t orv_ips_wire_pseudo_framing_check(const orv_uint8_t *header)
{
    if (header[0] & 0x80) {
        ORV_IPS_DEBUG_TRACE(1, 51, 11, (void *)1);
        return ORV_IPS_E_BAD_FRAMING;
    }
    if (!(header[1] & ORV_IPS_FRAMING_MARKER)) {
        ORV_IPS_DEBUG_TRACE(1, 52, 11, (void *)1);
        return ORV_IPS_E_BAD_FRAMING;
    }
    return ORV_OK;
}

orv_uint8_t *orv_ips_wire_pseudo_framing_set(orv_uint8_t *header)
{
    // Or-ed in, because the lower bits of byte 1 hold flags, a type or a function. Code that
    // assigns byte 1 afterwards has to add the marker again.
    header[1] |= ORV_IPS_FRAMING_MARKER;
    return header;
}

void orv_ips_wire_pseudo_framing_set_ptr(orv_uint8_t *header)
{
    header[1] |= ORV_IPS_FRAMING_MARKER;
}

// Passes on the status of the digest lookup; the type and key it also yields are dropped.
orv_status_t orv_ips_wire_get_header_digest_len(orv_ips_idref_t *sidref, orv_uint32_t *len)
{
    ORV_ASSERT(sidref != nullptr);
    ORV_ASSERT(len != nullptr);
    orv_ips_sec_digest_type_t type;
    orv_sec_cipher_key_t *key;
    return orv_ips_nexus_get_digest(sidref, ORV_TRUE, &type, len, &key);
}

// The header must already be in place with its opcode in byte 0, since that byte, not
// common.opcode, decides. For other opcodes bytes 24-27 stay as they are; in many answers they
// hold the status number.
void orv_ips_wire_marshal_cmdrn(orv_ips_cmd_desc_t *cd)
{
    orv_uint8_t *h = (orv_uint8_t *)cd->wire_buf.header.ptr;
    if (orv_ips_wire_carries_cmdrn(h[0]))
        orv_ips_put32(h + 24, cd->common.cmd_rn);
}

// Has to count exactly what the setup below fills in. With both digests and a scatter-gather list
// of 3 entries the count is 1 + 1 + 1 + 3 = 6; without digests and data it is 1.
orv_uint32_t orv_ips_wire_iovec_get_len(orv_bool_t hd, orv_bool_t dd, const orv_ips_cmd_desc_t *cd)
{
    orv_uint32_t n = 1 + (hd ? 1 : 0) + (dd ? 1 : 0);
    // The test is on common.length, not on the buffer. A writer must therefore store 0 there when
    // a PDU has no data, even if its length field counts a header digest.
    if (cd->common.length != 0)
        n += cd->wire_buf.sg_iovec.vec != nullptr ? cd->wire_buf.sg_iovec.len : 1;
    return n;
}

orv_status_t orv_ips_wire_iovec_setup(orv_bool_t hd, orv_bool_t dd, orv_ips_cmd_desc_t *cd)
{
    orv_ips_iovec_t iov;
    orv_status_t st = orv_ips_mem_iovec_get(cd, &iov, orv_ips_wire_iovec_get_len(hd, dd, cd));
    if (st != ORV_OK)
        return st;
    orv_ips_cmd_buffers_t *w = &cd->wire_buf;
    orv_uint32_t i = 0;
    // Entries point at the descriptor's buffers without copying, so those buffers must stay in
    // place until the PDU has been sent.
    auto add = [&](const orv_ips_buffer_t &b) {
        iov.vec[i].iov_base = b.ptr;
        iov.vec[i].iov_len = b.size;
        i++;
    };
    add(w->header);
    if (hd)
        add(w->digest);
    // The data digest goes in front of the data it covers, so the data, whose entry count varies,
    // comes last.
    if (dd)
        add(w->data_digest);
    if (cd->common.length != 0) {
        if (w->sg_iovec.vec != nullptr) {
            // Places the list's entries from position i on; i then moves past all of them so the
            // count still matches.
            orv_ips_mem_iovec_vec_set(&iov, i, &w->sg_iovec);
            i += w->sg_iovec.len;
        } else {
            add(w->data);
        }
    }
    // Catches the counting function and this one drifting apart when either is changed alone.
    ORV_ASSERT(i == iov.len);
    cd->du.iovec = iov;
    return ORV_OK;
}

// Takes a command reference that is resolved or not: a null ptr is looked up first. The control
// writers call this while they still hold their session and command locks, and after the header
// fields are filled in.
orv_status_t orv_ips_wire_prepare_send(orv_ips_idref_t *sidref, orv_ips_idref_t *cmdref)
{
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.cmd_table;
    orv_bool_t hd = ORV_FALSE, dd = ORV_FALSE;
    /* Resolved before the session is locked for the digests: session
     * before command. */
    orv_status_t st = cmdref->ptr != nullptr ? ORV_OK : orv_ips_idref_ref(tab, cmdref);
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmdref->ptr;
    // Runs before the vector is built because it sets hd and dd, which determine both the size and
    // the contents of the vector.
    if (st == ORV_OK)
        st = orv_ips_cmd_sec_digest(sidref, cd, &hd, &dd);
    if (st == ORV_OK) {
        st = orv_ips_idref_lock(tab, cmdref);
        if (st == ORV_OK) {
            st = orv_ips_wire_iovec_setup(hd, dd, cd);
            // Recorded under the command's lock, also when the vector setup failed; st carries
            // that failure out.
            cd->du.cmd_idref_type = cmdref->type;
            orv_ips_idref_unlock(tab, cmdref);
        }
    }
    if (st != ORV_OK)
        ORV_IPS_LOG_FAILURE("wire prepare send", st);
    return st;
}

/* ---- printing ------------------------------------------------------------------------- */

const char *orv_ips_opcode_name(orv_uint8_t opcode)
{
    const orv_ips_wire_op *op = orv_ips_wire_op_of(opcode);
    // The result is a constant string and never null, so it can go straight into a format.
    return op != nullptr ? op->name : "<UNKNOWN>";
}

const char *orv_ips_opcode_dump_name(orv_uint8_t opcode)
{
    const orv_ips_wire_op *op = orv_ips_wire_op_of(opcode);
    return op != nullptr ? op->dump_name : "<UNKNOWN>";
}

void orv_ips_print_opcode(const char *msg, orv_uint8_t opcode)
{
    orv_printf("%s %s\n", msg, orv_ips_opcode_name(opcode));
}

void orv_ips_print_tx_sched_read_stage(const char *msg, orv_uint32_t stage)
{
    // Indexed by the stage number, 0 to 10. The "<INVALID>" entries at 1 and 9 hold the place of
    // unused numbers, and stages 6 and 7 print alike.
    static const char *const names[] = {"NONE",          "<INVALID>", "HEADER",  "COMMON_FIELDS",
                                        "DATA_DIGEST",   "PREREAD_ALLOC", "PREREAD", "PREREAD",
                                        "DATA",          "<INVALID>", "DONE_PDU"};
    orv_printf("%s %s\n", msg, stage < sizeof(names) / sizeof(names[0]) ? names[stage] : "<INVALID>");
}

namespace {

// bits may hold more than one bit; the name is printed only when all of them are set.
struct orv_ips_flag_name {
    orv_uint8_t bits;
    const char *name;
};

/* "[A|B]" of the flags set in value (at most 128 characters). */
void orv_ips_flags_text(char *out, orv_uint8_t value, const orv_ips_flag_name *flags, size_t n,
                        const char *attr_name)
{
    size_t len = 0;
    // Counts the terminating NUL. The caller's buffer has 129 bytes, so raising this means
    // enlarging that buffer too.
    const size_t cap = 128;
    auto append = [&](const char *t) {
        size_t tl = strlen(t);
        // A text goes in whole or not at all. At len 120 a text of 7 characters just fits (120 + 7
        // + 1 = 128), while one of 8 is logged and left out.
        if (len + tl + 1 > cap) {
            orv_ips_log_error_internal(5, "print flag to string, could not create flags string, ~E\n",
                                       (orv_status_t)ORV_E_BUF_TOO_SMALL);
            return;
        }
        // Copies the NUL as well, but len does not count it, so the next text overwrites it and
        // the string is terminated after every step.
        memcpy(out + len, t, tl + 1);
        len += tl;
    };
    out[0] = 0;
    append("[");
    bool first = true;
    for (size_t i = 0; i < n; i++) {
        // For a SCSI command with byte 1 = 0xB1, both WRITE (0x10) and READ (0x20) match and the
        // attribute is 1, giving "[WRITE|READ|SIMPLE]". With no flag and no attribute the text is
        // "[]".
        if ((value & flags[i].bits) == flags[i].bits) {
            if (!first)
                append("|");
            append(flags[i].name);
            first = false;
        }
    }
    if (attr_name != nullptr) {
        if (!first)
            append("|");
        append(attr_name);
    }
    if (len <= 125)
        append("]");
}

} // namespace

// h must cover all 48 bytes, because the long form dumps the whole header. Values are printed as
// they stand on the wire, so the length still includes any header digest.
void orv_ips_print_header(const orv_uint8_t *h, orv_bool_t compact)
{
    const char sep = compact ? ' ' : '\n';
    const orv_ips_wire_op *op = orv_ips_wire_op_of(h[0]);
    if (op == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINTONLY, "<UNKNOWN>");
        return;
    }
    orv_printf("%s [opcode=~u]%c", op->dump_name, (unsigned)h[0], sep);
    // The offsets used with these readers are literals in each case below, not taken from the
    // table. A moved field has to be changed in both places.
    auto u32 = [&](int off) { return orv_ips_get32(h + off); };
    auto u16 = [&](int off) { return (unsigned)orv_ips_get16(h + off); };
    auto u64 = [&](int off) { return (unsigned long)orv_ips_get64(h + off); };
    char flags[129];
    static const orv_ips_flag_name response[] = {{0x40, "RESPONSE"}};
    // Every row of the table has a case here. A row added without one would print its name line
    // and, in the long form, just the hex dump.
    switch (h[0]) {
    case 0x00:
        orv_ips_flags_text(flags, h[1], response, 1, nullptr);
        orv_printf("%s [flags=~xu]%c", flags, (unsigned)h[1], sep);
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("exp_stat_rn=~u%c", u32(28), sep);
        break;
    case 0x01: {
        static const orv_ips_flag_name f[] = {{0x10, "WRITE"}, {0x20, "READ"}};
        static const char *const attrs[] = {"UNTAGGED", "SIMPLE", "ORDERED", "HEAD", "ACA"};
        // The low three bits select the task attribute; 5 to 7 have no name, and nullptr then
        // leaves the attribute out.
        orv_uint8_t attr = h[1] & 7;
        orv_ips_flags_text(flags, h[1], f, 2, attr < 5 ? attrs[attr] : nullptr);
        orv_printf("%s [flags=~u]%c", flags, (unsigned)h[1], sep);
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u cmd_rn=~u, exp_stat_rn=~u%c", u32(16), u32(24), u32(28), sep);
        orv_printf("edtl=~u, lun=~lu%c", u32(20), u64(8), sep);
        break;
    }
    case 0x02:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, cmd_rn=~u, exp_stat_rn=~u%c", u32(16), u32(24), u32(28), sep);
        // Byte 1 is shown unmasked, framing marker included: function 1 appears as 129.
        orv_printf("function=~u, lun=~lu, referenced_task_tag=~u%c", (unsigned)h[1], u64(8), u32(20), sep);
        break;
    case 0x03:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, init_cmd_rn=~u%c", u32(16), u32(24), sep);
        orv_printf("version=~u:~u, cid=~hu, isid=~hu tsid=~hu%c", (unsigned)h[2], (unsigned)h[3], u16(8), u16(12),
                   u16(14), sep);
        break;
    case 0x04:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, cmd_rn=~u, exp_cmd_rn=~u%c", u32(16), u32(24), u32(28), sep);
        orv_printf("type=~u%c", (unsigned)h[1], sep);
        break;
    case 0x05:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, exp_stat_rn=~u%c", u32(16), u32(28), sep);
        orv_printf("lun=~lu, target_task_tag=~u, buffer_offset=~u%c", u64(8), u32(20), u32(40), sep);
        break;
    case 0x06:
        orv_ips_flags_text(flags, h[1], response, 1, nullptr);
        orv_printf("%s [flags=~xu]%c", flags, (unsigned)h[1], sep);
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, cmd_rn=~u, exp_stat_rn=~u, exp_data_rn=~u%c", u32(16), u32(24), u32(28), u32(32), sep);
        break;
    case 0x08:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, cmd_rn=~u, exp_stat_rn=~u%c", u32(16), u32(24), u32(28), sep);
        orv_printf("cid=~hu%c", u16(8), sep);
        break;
    case 0x40:
        orv_printf("flags=~xu%c", (unsigned)h[1], sep);
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("exp_cmd_rn=~u, max_cmd_rn=~u%c", u32(28), u32(32), sep);
        break;
    case 0x41: {
        static const orv_ips_flag_name f[] = {
            {0x01, "UNDERFLOW"}, {0x02, "OVERFLOW"}, {0x04, "BIDI UNDERFLOW"}, {0x08, "BIDI OVERFLOW"}};
        orv_ips_flags_text(flags, h[1], f, 4, nullptr);
        orv_printf("%s [flags=~xu]%c", flags, (unsigned)h[1], sep);
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u%c", u32(16), u32(24), u32(28), u32(32), sep);
        orv_printf("brc=~u, bidi_residual=~u%c", u32(20), u32(44), sep);
        orv_printf("rsp_len=~hu, sense_len=~hu, status=~u%c", u16(40), u16(42), (unsigned)h[36], sep);
        break;
    }
    case 0x42:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u%c", u32(16), u32(24), u32(28), u32(32), sep);
        orv_printf("lun=~lu, referenced_task_tag=~u, response=~u%c", u64(8), u32(20), (unsigned)h[36], sep);
        break;
    case 0x43:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, init_stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u%c", u32(16), u32(24), u32(28), u32(32),
                   sep);
        orv_printf("version=~u:~u, isid=~hu, tsid=~hu, status=~u%c", (unsigned)h[2], (unsigned)h[3], u16(12),
                   u16(14), (unsigned)h[36], sep);
        break;
    case 0x44:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u%c", u32(16), u32(24), u32(28), u32(32), sep);
        orv_printf("type=~u%c", (unsigned)h[1], sep);
        break;
    case 0x45: {
        // Flags are printed in the order of this table, so HAS STATUS comes first although its bit
        // is the highest.
        static const orv_ips_flag_name f[] = {{0x04, "HAS STATUS"}, {0x01, "UNDERFLOW"}, {0x02, "OVERFLOW"}};
        orv_ips_flags_text(flags, h[1], f, 3, nullptr);
        orv_printf("%s [flags=~xu]%c", flags, (unsigned)h[1], sep);
        orv_printf("length=~u%c", u32(4), sep);
        // Bytes 24-27 hold a data number in this PDU, not the status number found there in other
        // answers.
        orv_printf("itt=~u, exp_cmd_rn=~u, max_cmd_rn=~u, data_rn=~u%c", u32(16), u32(28), u32(32), u32(24), sep);
        orv_printf("residual_count=~u, buffer_offset=~u%c", u32(20), u32(40), sep);
        orv_printf("scsi_status=~u, protocol_status=~u%c", (unsigned)h[36], (unsigned)h[37], sep);
        break;
    }
    case 0x46:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u%c", u32(16), u32(24), u32(28), u32(32), sep);
        break;
    case 0x48:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, stat_rn=~u, status=~u%c", u32(16), u32(24), (unsigned)h[36], sep);
        break;
    case 0x50:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("itt=~u, exp_cmd_rn=~u, max_cmd_rn=~u%c", u32(8), u32(20), u32(24), sep);
        orv_printf("desired_length=~u,buffer_offset=~u,transfer_tag=~u%c", u32(12), u32(16), u32(28), sep);
        break;
    case 0x51:
        orv_printf("length=~u%c", u32(4), sep);
        orv_printf("stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u%c", u32(24), u32(28), u32(32), sep);
        orv_printf("lun=~lu, scsi_event=~u, protocol_event=~u%c", u64(8), (unsigned)h[36], (unsigned)h[37], sep);
        break;
    case 0x7F:
        orv_printf("length=~u%c", u32(4), sep);
        break;
    }
    if (compact) {
        orv_printf("\n");
        return;
    }
    orv_uint8_t *dump = nullptr;
    orv_uint32_t dump_len = 0;
    orv_status_t st = orv_hexdump_to_string(h, ORV_IPS_HEADER_SIZE, 8, 2, ORV_HEXDUMP_NO_ADDRESS, &dump, &dump_len);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINTONLY, "hexdump failed: ~E\n", st);
        return;
    }
    orv_printf("header dump:\n%s\n", (const char *)dump);
    orv_printf("---<end msg>---\n");
    // Freed with the length the dump function returned, so dump_len must not be changed before
    // this point.
    orv_free(dump, dump_len, ORV_MEM_POOL_ID__ORV_MAIN);
}
