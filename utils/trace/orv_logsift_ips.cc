/*
 * Decoder of the storage transport's records (type 10, "ips"): PDU
 * headers sent and received (data records, timed by a cycle count instead
 * of a record header), SCSI commands issued and answered, and the points
 * of the command flow.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_wire_types.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_ips.h"

namespace {

// Decodes storage transport records and prints them as text. orv_logsift_lib_ips_register hands
// out the callbacks, which pick the record kind from the low 16 bits of its first word; the
// detailed callback checks the size and passes the record to the data, SCSI or flow printer. A
// data record gets a line head made from its cycle count and the shared dump header, then its
// captured bytes go to orv_logsift_ips_print_header. That function finds a layout by opcode and
// lets the layout's field printer write group after group until the captured bytes run out.
constexpr orv_uint32_t kDataHead = sizeof(orv_ips_trace_data_rec_t);
constexpr orv_uint32_t kScsiRec = sizeof(orv_ips_trace_scsi_cmd_rec_t);
constexpr orv_uint32_t kFlowRec = sizeof(orv_ips_trace_flow_rec_t);
constexpr orv_uint32_t kMagic = 0xCAFE;
// Largest captured length accepted, 131072 bytes; a larger one makes
// orv_logsift_lib_ips_struct_size return 0.
constexpr orv_uint32_t kMaxCaptured = 0x20000;

// Indexed by the flow record's code, so the position of a name is its meaning. The null at index 3
// is a gap that keeps later names in place; orv_logsift_ips_flow prints it as unknown.
const char *const orv_logsift_ips_flow_names[] = {
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__ENTER",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__GRACE_EXCEEDED",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__IN_FLIGHT",
    nullptr,
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__OOM",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__TASK_QUERY_START",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__TASK_QUERY_ERROR",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__TASK_QUERY_SYNC_SUCCESS",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_ENTER",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_NO_CMD",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__CALLBACK_DONE",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_QUERY__RENEW_TIMEOUT",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT__OOM",
    "ORV_IPS_TRACE_FLOW__CMD_TASK_ABORT__CALLBACK",
    "ORV_IPS_TRACE_FLOW__TX_SCHED_FLOW_CHECK_PTR",
    "ORV_IPS_TRACE_FLOW__TX_SCHED_SEND",
    "ORV_IPS_TRACE_FLOW__TX_SCHED_DEQUEUE_AND_SEND",
    "ORV_IPS_TRACE_FLOW__READ_COMMON_PTR",
    "ORV_IPS_TRACE_FLOW__READ_COMMON_PTR_FAST_PATH",
    "ORV_IPS_TRACE_FLOW__FAILURE_FINDING_SESSION_FROM_TIMEOUT",
    "ORV_IPS_TRACE_FLOW__FAILURE_FINDING_CMD_FROM_TIMEOUT",
};
constexpr orv_uint32_t kFlowNames = sizeof(orv_logsift_ips_flow_names) / sizeof(orv_logsift_ips_flow_names[0]);
// Catches a name added or dropped, which would shift the names behind it, but not two names
// swapped.
static_assert(kFlowNames == 22);

struct orv_logsift_ips_op_name_t {
    orv_uint8_t opcode;
    const char *name;
};
// Serves the flow records only; PDU headers take their labels from orv_logsift_ips_layouts, where
// some are shorter, such as "DATA WR" for "DATA WRITE". A new opcode needs a row in both tables.
// Opcodes here must stay below 128, as they index the name array.
const orv_logsift_ips_op_name_t orv_logsift_ips_op_names[] = {
    {0, "NOP OUT"},     {1, "SCSI CMD"},   {2, "TSK CMD"},    {3, "LOGIN CMD"},   {4, "TXT CMD"},
    {5, "DATA WRITE"},  {6, "PING CMD"},   {8, "LOGOUT CMD"}, {64, "NOP IN"},     {65, "SCSI RSP"},
    {66, "TSK RSP"},    {67, "LOGIN RSP"}, {68, "TXT RSP"},   {69, "DATA READ"},  {70, "PING RSP"},
    {72, "LOGOUT RSP"}, {80, "R2T"},       {81, "ASYNC EVENT"}, {127, "NOT UNDERSTOOD"},
};

/* The 128 opcode names of the flow records, made once. */
struct orv_logsift_ips_opcode_table_t {
    const char *names[128];
    orv_logsift_ips_opcode_table_t()
    {
        // Filled before the known names go in, so that gaps such as opcode 7 read as unknown
        // instead of null.
        for (const char *&n : names)
            n = "<UNKNOWN>";
        for (const orv_logsift_ips_op_name_t &e : orv_logsift_ips_op_names)
            names[e.opcode] = e.name;
    }
};

const char *orv_logsift_ips_opcode_name(orv_uint8_t opcode)
{
    // Built on the first call and kept for the rest of the run.
    static const orv_logsift_ips_opcode_table_t table;
    // The bit test comes before the lookup because the array has 128 entries: opcode 0x81 would
    // index entry 129.
    return (opcode & 0x80) != 0 ? "<UNKNOWN>" : table.names[opcode];
}

/* ---- the PDU header printer ---- */

/* The captured header bytes, zero past what was captured; a field group is
 * printed only when all of its bytes were captured. */
struct orv_logsift_ips_hdr_t {
    orv_uint8_t b[ORV_IPS_HEADER_SIZE];
    // Captured bytes held in b, at most ORV_IPS_HEADER_SIZE.
    orv_uint32_t n;
    // Stays set once a group did not fit, so later groups are left out even if their own bytes are
    // there.
    bool cut;
    // The accessors check no bounds. Field printers call them as arguments of
    // ORV_LOGSIFT_IPS_GROUP, which evaluates them only after has(end) succeeded; end must
    // therefore lie behind the last byte that the group reads.
    orv_uint32_t u32(int off) const { return orv_ips_get32(b + off); }
    orv_uint32_t u16(int off) const { return orv_ips_get16(b + off); }
    orv_uint64_t u64(int off) const { return orv_ips_get64(b + off); }
    orv_uint32_t u8(int off) const { return b[off]; }
    /* whether bytes below end were captured (once one is not, none after) */
    bool has(orv_uint32_t end)
    {
        // With 30 bytes captured, has(8) holds, has(32) sets cut, and a following has(24) fails
        // although 24 bytes are there.
        if (!cut && end > n)
            cut = true;
        return !cut;
    }
};

struct orv_logsift_ips_flag_t {
    orv_uint8_t mask;
    const char *name;
};

/* "[" the names of the masks that share a bit with the byte, "|" between,
 * "]"; bounded by the 128-character buffer. */
void orv_logsift_ips_flags_text(orv_uint8_t value, const orv_logsift_ips_flag_t *flags, size_t n, char (&out)[128])
{
    size_t len = 0;
    auto append = [&](const char *t) {
        size_t tl = strlen(t);
        // The extra 1 is the terminating NUL. A text that does not fit whole is skipped, never cut
        // in the middle.
        if (len + tl + 1 > sizeof(out))
            return;
        memcpy(out + len, t, tl + 1);
        len += tl;
    };
    out[0] = '\0';
    append("[");
    bool first = true;
    for (size_t i = 0; i < n; i++) {
        // A mask of several bits matches on any one of them. For a SCSI command with flag byte 33
        // (32 + 1), the masks 32, 1 and 3 match, giving "[READ|SIMPLE|HEAD]". A byte that matches
        // nothing gives "[]".
        if ((value & flags[i].mask) == 0)
            continue;
        if (!first)
            append("|");
        append(flags[i].name);
        first = false;
    }
    if (len <= 125)
        append("]");
}

// Chooses how byte 1 is shown: not at all, as names plus the number in one of two formats, or as
// the bare number. The last form needs no name table, so its layout may carry a null one.
enum orv_logsift_ips_flag_form_t { ORV_LOGSIFT_IPS_NO_FLAGS, ORV_LOGSIFT_IPS_FLAGS_U, ORV_LOGSIFT_IPS_FLAGS_X,
                                   ORV_LOGSIFT_IPS_FLAG_BYTE };

typedef void (*orv_logsift_ips_fields_fn)(orv_logsift_ips_hdr_t *h);

// One row per PDU type. orv_logsift_ips_print_header writes the label and the flags itself, then
// calls fields for the rest of the line.
struct orv_logsift_ips_layout_t {
    orv_uint8_t opcode;
    const char *label;
    orv_logsift_ips_flag_form_t flag_form;
    const orv_logsift_ips_flag_t *flags;
    size_t flag_count;
    orv_logsift_ips_fields_fn fields;
};

/* Every field group ends in one blank. */
#define ORV_LOGSIFT_IPS_GROUP(h, end, fmt, ...)                     \
    do {                                                            \
        if ((h)->has(end))                                          \
            orv_logsift_printf(fmt "%c", __VA_ARGS__, ' ');         \
    } while (0)

// Needs 8 bytes because the value takes bytes 4 to 7. The field printers run this group first,
// directly or through orv_logsift_ips_rsp_numbers, so a header shorter than 8 bytes shows no
// fields.
void orv_logsift_ips_len(orv_logsift_ips_hdr_t *h) { ORV_LOGSIFT_IPS_GROUP(h, 8, "length=~u", h->u32(4)); }

void orv_logsift_ips_nop_out(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 32, "exp_stat_rn=~u", h->u32(28));
}
// The wider group comes first: a header cut at 30 bytes prints its length and nothing more,
// although edtl and lun end at byte 24.
void orv_logsift_ips_scsi_cmd(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 32, "itt=~u cmd_rn=~u, exp_stat_rn=~u", h->u32(16), h->u32(24), h->u32(28));
    ORV_LOGSIFT_IPS_GROUP(h, 24, "edtl=~u, lun=~lu", h->u32(20), h->u64(8));
}
// Byte 1 is printed here as the function number, which is why the layout row asks for no flags.
void orv_logsift_ips_tsk_cmd(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 32, "itt=~u, cmd_rn=~u, exp_stat_rn=~u", h->u32(16), h->u32(24), h->u32(28));
    ORV_LOGSIFT_IPS_GROUP(h, 24, "function=~u, lun=~lu, referenced_task_tag=~u", h->u8(1), h->u64(8), h->u32(20));
}
// The version is shown as two numbers taken from bytes 2 and 3; cid, isid and tsid are 16-bit
// values.
void orv_logsift_ips_login_cmd(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 28, "itt=~u, init_cmd_rn=~u", h->u32(16), h->u32(24));
    ORV_LOGSIFT_IPS_GROUP(h, 16, "version=~u:~u, cid=~hu, isid=~hu tsid=~hu", h->u8(2), h->u8(3), h->u16(8),
                          h->u16(12), h->u16(14));
}
void orv_logsift_ips_txt_cmd(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 32, "itt=~u, cmd_rn=~u, exp_cmd_rn=~u", h->u32(16), h->u32(24), h->u32(28));
    ORV_LOGSIFT_IPS_GROUP(h, 2, "type=~u", h->u8(1));
}
// The last group ends at 44, as buffer_offset takes bytes 40 to 43.
void orv_logsift_ips_data_wr(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 32, "itt=~u, exp_stat_rn=~u", h->u32(16), h->u32(28));
    ORV_LOGSIFT_IPS_GROUP(h, 44, "lun=~lu, target_task_tag=~u, buffer_offset=~u", h->u64(8), h->u32(20), h->u32(40));
}
void orv_logsift_ips_ping_cmd(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 36, "itt=~u, cmd_rn=~u, exp_stat_rn=~u, exp_data_rn=~u", h->u32(16), h->u32(24),
                          h->u32(28), h->u32(32));
}
void orv_logsift_ips_logout_cmd(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 32, "itt=~u, cmd_rn=~u, exp_stat_rn=~u", h->u32(16), h->u32(24), h->u32(28));
    ORV_LOGSIFT_IPS_GROUP(h, 10, "cid=~hu", h->u16(8));
}
// Prints no itt, unlike most of the other responses; its layout shows byte 1 as a bare number.
void orv_logsift_ips_nop_in(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 36, "exp_cmd_rn=~u, max_cmd_rn=~u", h->u32(28), h->u32(32));
}
/* itt, stat_rn, exp_cmd_rn, max_cmd_rn: the responses' common group */
void orv_logsift_ips_rsp_numbers(orv_logsift_ips_hdr_t *h)
{
    // Used by four PDU types: it is the whole field printer of PING RSP and the first step for the
    // SCSI, task and text responses. A change to this text shows in each of them.
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 36, "itt=~u, stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u", h->u32(16), h->u32(24),
                          h->u32(28), h->u32(32));
}
void orv_logsift_ips_scsi_rsp(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_rsp_numbers(h);
    // Runs up to byte 48 because of bidi_residual. With 46 bytes captured this group cuts the
    // output, and the lengths and status below are left out too, though they end at 44.
    ORV_LOGSIFT_IPS_GROUP(h, 48, "brc=~u, bidi_residual=~u", h->u32(20), h->u32(44));
    ORV_LOGSIFT_IPS_GROUP(h, 44, "rsp_len=~hu, sense_len=~hu, status=~u", h->u16(40), h->u16(42), h->u8(36));
}
void orv_logsift_ips_tsk_rsp(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_rsp_numbers(h);
    // Ends at 37 because the response is the single byte 36.
    ORV_LOGSIFT_IPS_GROUP(h, 37, "lun=~lu, referenced_task_tag=~u, response=~u", h->u64(8), h->u32(20), h->u8(36));
}
// Does not use the common response group, as it names the number at offset 24 init_stat_rn.
void orv_logsift_ips_login_rsp(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 36, "itt=~u, init_stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u", h->u32(16), h->u32(24),
                          h->u32(28), h->u32(32));
    ORV_LOGSIFT_IPS_GROUP(h, 37, "version=~u:~u, isid=~hu, tsid=~hu, status=~u", h->u8(2), h->u8(3), h->u16(12),
                          h->u16(14), h->u8(36));
}
void orv_logsift_ips_txt_rsp(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_rsp_numbers(h);
    ORV_LOGSIFT_IPS_GROUP(h, 2, "type=~u", h->u8(1));
}
// Offset 24 holds data_rn here, where other responses carry stat_rn, so the common response group
// would mislabel it.
void orv_logsift_ips_data_rd(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 36, "itt=~u, exp_cmd_rn=~u, max_cmd_rn=~u, data_rn=~u", h->u32(16), h->u32(28),
                          h->u32(32), h->u32(24));
    ORV_LOGSIFT_IPS_GROUP(h, 44, "residual_count=~u, buffer_offset=~u", h->u32(20), h->u32(40));
    ORV_LOGSIFT_IPS_GROUP(h, 38, "scsi_status=~u, protocol_status=~u", h->u8(36), h->u8(37));
}
void orv_logsift_ips_logout_rsp(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 37, "itt=~u, stat_rn=~u, status=~u", h->u32(16), h->u32(24), h->u8(36));
}
// Has its own offsets: itt is read at 8 and the command numbers at 20 and 24, where the responses
// have them at 16, 28 and 32. Groups of other types cannot be reused here.
void orv_logsift_ips_r2t(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 28, "itt=~u, exp_cmd_rn=~u, max_cmd_rn=~u", h->u32(8), h->u32(20), h->u32(24));
    ORV_LOGSIFT_IPS_GROUP(h, 32, "desired_length=~u,buffer_offset=~u,transfer_tag=~u", h->u32(12), h->u32(16),
                          h->u32(28));
}
// Carries no itt; the two event codes are the single bytes 36 and 37, hence the end at 38.
void orv_logsift_ips_async(orv_logsift_ips_hdr_t *h)
{
    orv_logsift_ips_len(h);
    ORV_LOGSIFT_IPS_GROUP(h, 36, "stat_rn=~u, exp_cmd_rn=~u, max_cmd_rn=~u", h->u32(24), h->u32(28), h->u32(32));
    ORV_LOGSIFT_IPS_GROUP(h, 38, "lun=~lu, scsi_event=~u, protocol_event=~u", h->u64(8), h->u8(36), h->u8(37));
}

const orv_logsift_ips_flag_t kResponse[] = {{64, "RESPONSE"}};
// Names print in table order, not in bit order. Mask 3 overlaps masks 1 and 2, so "HEAD" appears
// whenever either of those bits is set.
const orv_logsift_ips_flag_t kScsiCmd[] = {{16, "WRITE"}, {32, "READ"}, {1, "SIMPLE"},
                                           {2, "ORDERED"}, {3, "HEAD"},  {4, "ACA"}};
const orv_logsift_ips_flag_t kScsiRsp[] = {{1, "UNDERFLOW"}, {2, "OVERFLOW"}, {4, "BIDI UNDERFLOW"},
                                           {8, "BIDI OVERFLOW"}};
const orv_logsift_ips_flag_t kDataRd[] = {{4, "HAS STATUS"}, {1, "UNDERFLOW"}, {2, "OVERFLOW"}};

#define ORV_LOGSIFT_IPS_FLAGS(arr) arr, sizeof(arr) / sizeof(arr[0])

// Found by opcode, so the order of rows is free, but an opcode must appear once: the first match
// wins. A row that asks for named flags must bring a table and its count, which
// ORV_LOGSIFT_IPS_FLAGS supplies together.
const orv_logsift_ips_layout_t orv_logsift_ips_layouts[] = {
    {0, "NOP OUT", ORV_LOGSIFT_IPS_FLAGS_X, ORV_LOGSIFT_IPS_FLAGS(kResponse), orv_logsift_ips_nop_out},
    {1, "SCSI CMD", ORV_LOGSIFT_IPS_FLAGS_U, ORV_LOGSIFT_IPS_FLAGS(kScsiCmd), orv_logsift_ips_scsi_cmd},
    {2, "TSK CMD", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_tsk_cmd},
    {3, "LOGIN CMD", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_login_cmd},
    {4, "TXT CMD", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_txt_cmd},
    {5, "DATA WR", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_data_wr},
    {6, "PING CMD", ORV_LOGSIFT_IPS_FLAGS_X, ORV_LOGSIFT_IPS_FLAGS(kResponse), orv_logsift_ips_ping_cmd},
    {8, "LOGOUT C", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_logout_cmd},
    {64, "NOP IN", ORV_LOGSIFT_IPS_FLAG_BYTE, nullptr, 0, orv_logsift_ips_nop_in},
    {65, "SCSI RSP", ORV_LOGSIFT_IPS_FLAGS_X, ORV_LOGSIFT_IPS_FLAGS(kScsiRsp), orv_logsift_ips_scsi_rsp},
    {66, "TSK RSP", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_tsk_rsp},
    {67, "LOGIN RSP", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_login_rsp},
    {68, "TXT RSP", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_txt_rsp},
    {69, "DATA RD", ORV_LOGSIFT_IPS_FLAGS_X, ORV_LOGSIFT_IPS_FLAGS(kDataRd), orv_logsift_ips_data_rd},
    {70, "PING RSP", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_rsp_numbers},
    {72, "LOGOUT R", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_logout_rsp},
    {80, "R2T", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_r2t},
    {81, "ASYNC", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_async},
    {127, "NOT UNDER", ORV_LOGSIFT_IPS_NO_FLAGS, nullptr, 0, orv_logsift_ips_len},
};
static_assert(sizeof(orv_logsift_ips_layouts) / sizeof(orv_logsift_ips_layouts[0]) == 19);

// Returns null for opcodes without a row, such as 7 or 71; the caller has to test for it.
const orv_logsift_ips_layout_t *orv_logsift_ips_layout_of(orv_uint8_t opcode)
{
    for (const orv_logsift_ips_layout_t &l : orv_logsift_ips_layouts)
        if (l.opcode == opcode)
            return &l;
    return nullptr;
}

/* ---- the records ---- */

orv_uint32_t orv_logsift_ips_kind(const void *p) { return orv_logsift_get<orv_uint16_t>(p, 0); }

// The decoder opens nothing and keeps no state from one record to the next, so there is nothing to
// set up or tear down.
orv_status_t orv_logsift_lib_ips_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_ips_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_ips_version(void) { return nullptr; }

// The default covers both PDU header kinds and any unknown code. For a data record it is just the
// fixed head; the captured bytes come on top in orv_logsift_lib_ips_struct_size.
orv_uint32_t orv_logsift_lib_ips_min_size(orv_uint32_t event_id)
{
    switch (event_id & 0xFFFF) {
    case ORV_IPS_TRACE_SCSI_CMD_OUT:
    case ORV_IPS_TRACE_SCSI_CMD_IN: return kScsiRec;
    case ORV_IPS_TRACE_FLOW: return kFlowRec;
    default: return kDataHead;
    }
}

// SCSI and flow records have a fixed size. For the rest the size follows from the record, so p
// must give access to a whole data head: 48 captured bytes make kDataHead + 48.
orv_uint32_t orv_logsift_lib_ips_struct_size(const void *p, orv_uint32_t)
{
    orv_uint32_t kind = orv_logsift_ips_kind(p);
    if (kind == ORV_IPS_TRACE_SCSI_CMD_OUT || kind == ORV_IPS_TRACE_SCSI_CMD_IN || kind == ORV_IPS_TRACE_FLOW)
        return orv_logsift_lib_ips_min_size(kind);
    orv_uint32_t captured = orv_logsift_get<orv_uint32_t>(p, offsetof(orv_ips_trace_data_rec_t, captured_length));
    // The limit also keeps the 32-bit sum from wrapping on a garbage length; 0 tells the caller
    // that no size could be derived.
    return captured <= kMaxCaptured ? captured + kDataHead : 0;
}

// Data records do not start with a common record header, so the magic serves as their check. SCSI
// and flow records pass on their code alone; orv_logsift_lib_ips_detailed tests their size before
// decoding.
orv_bool_t orv_logsift_lib_ips_validate(const void *p, orv_uint32_t size)
{
    switch (orv_logsift_ips_kind(p)) {
    case ORV_IPS_TRACE_SCSI_CMD_OUT:
    case ORV_IPS_TRACE_SCSI_CMD_IN:
    case ORV_IPS_TRACE_FLOW: return ORV_TRUE;
    case ORV_IPS_TRACE_HEADER_OUT:
    case ORV_IPS_TRACE_HEADER_IN:
        // The size test must stay in front, as the magic lies inside the data head.
        return size >= kDataHead && orv_logsift_get<orv_uint32_t>(p, offsetof(orv_ips_trace_data_rec_t, magic)) == kMagic
                   ? ORV_TRUE
                   : ORV_FALSE;
    default: return ORV_FALSE;
    }
}

orv_status_t orv_logsift_lib_ips_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t)
{
    // SCSI command records are counted under "ips data" as well.
    summary->description = orv_logsift_ips_kind(p) == ORV_IPS_TRACE_FLOW ? "ips flow" : "ips data";
    return ORV_OK;
}

// Needs size >= kDataHead, which orv_logsift_lib_ips_detailed checks; with less, the subtraction
// below would wrap to a huge count.
void orv_logsift_ips_data(const void *p, orv_uint32_t size)
{
    orv_ips_trace_data_rec_t d;
    memcpy(&d, p, sizeof(d));
    const char *label = (d.code & 0xFFFF) == ORV_IPS_TRACE_HEADER_OUT ? "IPS_HEADER_OUT" : "IPS_HEADER_IN";
    // A wrong magic is reported, yet the record is still decoded and printed.
    if (d.magic != kMagic)
        orv_logsift_error("orv_logsift_process_ips_client_op: evcode ~u(%s) has magic 0x~lx, expected 0x~lx\n",
                          d.code & 0xFFFF, label, (orv_uint64_t)d.magic, (orv_uint64_t)kMagic);
    // Stands in for the header this record kind lacks, so that the line head is made by the same
    // code as for other records.
    orv_trace_rec_header_t h;
    memset(&h, 0, sizeof(h));
    h.event_code = d.code;
    // Without a dump header the time stays 0, and the line head is printed from that.
    if (orv_logsift_dump_header != nullptr)
        orv_logsift_cc_to_abs_ts(orv_logsift_dump_header, d.cycles, &h.time);
    h.ctxid = d.ctxid;
    orv_logsift_printf_header(&h, "IPS", label, ORV_LOGSIFT_CTX_OWN);
    /* never past the record: the bytes captured and given, whichever fewer */
    orv_uint32_t n = d.captured_length < size - kDataHead ? d.captured_length : size - kDataHead;
    orv_logsift_ips_print_header(static_cast<const orv_uint8_t *>(p) + kDataHead, n);
}

void orv_logsift_ips_scsi(const void *p)
{
    orv_ips_trace_scsi_cmd_rec_t r;
    // Copied to a local because the record may lie at any alignment in the trace buffer.
    memcpy(&r, p, sizeof(r));
    const char *label = (r.hdr.event_code & 0xFFFF) == ORV_IPS_TRACE_SCSI_CMD_OUT ? "SCSI_CMD_OUT" : "SCSI_CMD_IN";
    orv_logsift_printf_header(&r, "IPS", label, ORV_LOGSIFT_CTX_OWN);
    // itt is read from its bytes with the same helper that the PDU fields use, so both print alike
    // and can be matched.
    orv_logsift_printf("[~N %lu]\n", &r.addr, (unsigned long)orv_ips_get32((const orv_uint8_t *)&r.itt));
}

// Prints one line or more per record: a session line for the send scheduler's codes, two lines
// about the command if the record carries one, or else the bare line head.
void orv_logsift_ips_flow(const void *p)
{
    orv_ips_trace_flow_rec_t r;
    memcpy(&r, p, sizeof(r));
    // The range test guards the array; codes past the end and the gap at index 3 both end up as
    // "Unknown".
    const char *name = r.code < kFlowNames ? orv_logsift_ips_flow_names[r.code] : nullptr;
    if (name == nullptr) {
        orv_logsift_error("ips: %s:%d: unknown code ~d\n", ORV_FILE_LINE, (orv_int32_t)r.code);
        name = "Unknown";
    }
    orv_logsift_printf_header(&r, "IPS", "flow", ORV_LOGSIFT_CTX_OWN);
    // Tells whether some branch has already ended the line that the head began.
    bool printed = false;
    // Relies on the scheduler codes being neighbours, as they are in the name table; a code put
    // between them would print this session line too.
    if (r.code >= ORV_IPS_TRACE_FLOW__TX_SCHED_FLOW_CHECK_PTR && r.code <= ORV_IPS_TRACE_FLOW__TX_SCHED_DEQUEUE_AND_SEND) {
        orv_logsift_printf("[sid=~u %s line=~u s_cmd_rn=~u s_exp_stat_rn=~u s_max_cmd_rn=~u s_exp_cmd_rn=~u "
                           "pending=~u flow_ctrl_q_head=0x~x imm_q_head=0x~x data_q_head=0x~x]\n",
                           r.sid, name, r.line, r.session_cmd_rn, r.session_exp_stat_rn, r.session_max_cmd_rn,
                           r.session_exp_cmd_rn, r.pending, (orv_uint32_t)(uintptr_t)r.flow_ctrl_queue_head,
                           (orv_uint32_t)(uintptr_t)r.immediate_queue_head, (orv_uint32_t)(uintptr_t)r.data_queue_head);
        printed = true;
    }
    if (r.cmd_common_exists) {
        const orv_ips_cmd_common_t &c = r.cmd_common;
        orv_logsift_printf("[cmd=(~u:~u) %s status=~E line=~u arg1=%p arg2=%p] ", r.sid, c.itt, name, r.status,
                           r.line, r.arg1, r.arg2);
        orv_logsift_printf("%s %s\n", "opcode", orv_logsift_ips_opcode_name(c.opcode));
        // Starts a second line with a head of its own. It has the same time as the first, so
        // orv_logsift_format_header shows it 1 ns later.
        orv_logsift_printf_header(&r, "IPS", "flow info", ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf("[cmd_rn=~u exp_stat_rn=~u stat_rn=~u exp_cmd_rn=~u max_cmd_rn=~u status=~u]\n", c.cmd_rn,
                           c.exp_stat_rn, c.stat_rn, c.exp_cmd_rn, c.max_cmd_rn, (orv_uint32_t)c.status);
        printed = true;
    }
    // Neither branch ran, so the line head still needs its line end.
    if (!printed)
        orv_logsift_printf("\n");
}

// Records shorter than their fixed part are passed over without output and still return ORV_OK.
// These size tests are what allows the printers to copy whole structs.
orv_status_t orv_logsift_lib_ips_detailed(const void *p, orv_uint32_t size)
{
    orv_uint32_t kind = orv_logsift_ips_kind(p);
    switch (kind) {
    case ORV_IPS_TRACE_HEADER_OUT:
    case ORV_IPS_TRACE_HEADER_IN:
        if (size >= kDataHead)
            orv_logsift_ips_data(p, size);
        return ORV_OK;
    case ORV_IPS_TRACE_SCSI_CMD_OUT:
    case ORV_IPS_TRACE_SCSI_CMD_IN:
        if (size >= kScsiRec)
            orv_logsift_ips_scsi(p);
        return ORV_OK;
    case ORV_IPS_TRACE_FLOW:
        if (size >= kFlowRec)
            orv_logsift_ips_flow(p);
        return ORV_OK;
    default: return kind <= ORV_IPS_TRACE_FLOW ? ORV_OK : (orv_status_t)orv_logsift_get<orv_uint32_t>(p, 0);
    }
}

} // namespace

// Takes any count: bytes past ORV_IPS_HEADER_SIZE are ignored, and a short header prints the
// groups that fit, followed by a note with its length.
void orv_logsift_ips_print_header(const orv_uint8_t *header, orv_uint32_t count)
{
    orv_logsift_ips_hdr_t h;
    // Zeroes the bytes past the captured ones and clears cut, which the group tests start from.
    memset(&h, 0, sizeof(h));
    h.n = count < ORV_IPS_HEADER_SIZE ? count : ORV_IPS_HEADER_SIZE;
    // Returns before the opcode is looked at, as byte 0 was not captured.
    if (h.n == 0) {
        orv_logsift_printf("(truncated header, 0 bytes)\n");
        return;
    }
    memcpy(h.b, header, h.n);
    const orv_logsift_ips_layout_t *l = orv_logsift_ips_layout_of(h.b[0]);
    if ((h.b[0] & 0x80) != 0 || l == nullptr) {
        orv_logsift_error("%s [opcode=~u]%c", "<UNKNOWN>", (orv_uint32_t)h.b[0], ' ');
        orv_logsift_printf("\n");
        // An unknown opcode has no layout, so no fields can be shown; the line end is written
        // first.
        return;
    }
    orv_logsift_printf("%s [opcode=~u]%c", l->label, (orv_uint32_t)h.b[0], ' ');
    // Byte 1 must have been captured. With a single byte this test sets cut, and the field printer
    // then adds nothing.
    if (l->flag_form != ORV_LOGSIFT_IPS_NO_FLAGS && h.has(2)) {
        char text[128];
        switch (l->flag_form) {
        case ORV_LOGSIFT_IPS_FLAGS_U:
            orv_logsift_ips_flags_text(h.b[1], l->flags, l->flag_count, text);
            orv_logsift_printf("%s [flags=~u]%c", text, h.u8(1), ' ');
            break;
        case ORV_LOGSIFT_IPS_FLAGS_X:
            orv_logsift_ips_flags_text(h.b[1], l->flags, l->flag_count, text);
            orv_logsift_printf("%s [flags=~xu]%c", text, h.u8(1), ' ');
            break;
        // Reached for ORV_LOGSIFT_IPS_FLAG_BYTE, whose layout has no name table to pass on.
        default: orv_logsift_printf("flags=~xu%c", h.u8(1), ' '); break;
        }
    }
    // Runs after the flags, since it shares h and its cut mark with them and continues the same
    // line.
    l->fields(&h);
    if (h.n < ORV_IPS_HEADER_SIZE)
        orv_logsift_printf("(truncated header, ~u bytes)", h.n);
    orv_logsift_printf("\n");
}

// Fills the caller's handler; the strings are literals and the callbacks plain functions, so
// nothing has to be released later.
orv_status_t orv_logsift_lib_ips_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "ips";
    h->module_ev_type = "ORV_TRACE_CODE_IPS_CLIENT()";
    h->module_file_name = "utils/trace/orv_logsift_ips";
    h->event_type = ORV_TRACE_CODE_IPS_CLIENT;
    h->start = orv_logsift_lib_ips_start;
    h->stop = orv_logsift_lib_ips_stop;
    h->version = orv_logsift_lib_ips_version;
    h->min = orv_logsift_lib_ips_min_size;
    h->size = orv_logsift_lib_ips_struct_size;
    h->validate = orv_logsift_lib_ips_validate;
    h->summary = orv_logsift_lib_ips_summary;
    h->detailed = orv_logsift_lib_ips_detailed;
    return ORV_OK;
}
