/*
 * The trace tool's printers of a TRACING dump: the in-flight list (records
 * of three kinds, each led by its magic and size, printed in the order of
 * their serial numbers) and the 256-byte table-dump records.
 */
#include <string.h>

#include <algorithm>
#include <vector>

#include "common/orv_hexdump.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "common/orv_version.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_display.h"
#include "utils/fs/client/orv_trace_tool.h"

namespace {

// The values are indexes into kinds, and the in-flight walk turns a row's position back into a
// kind_t. Keep both in the same order, and give a new kind a case in display as well.
enum kind_t { PAKD, FMST, IOLI };

// What the walk needs to know about a kind of record. The size counts the whole record, including
// the magic and size words at its start, because the walk steps by it from one record to the next.
struct kind_row {
    orv_uint32_t magic;
    orv_uint32_t size;
    // Byte offset of the 32-bit serial number from the start of the record. It must lie at least
    // four bytes before the record's end, since only the record as a whole is checked against the
    // buffer.
    size_t serial_at;
    const char *size_error;
};

const kind_row kinds[] = {
    {ORV_FS_CLIENT_PACKED_ARGS_TRACE_MAGIC, ORV_FS_CLIENT_PACKED_ARGS_TRACE_SIZE, 480,
     "ERROR:  packed_arg_trace_t size differs in kernel(%d) and user space(%d)\n"},
    {ORV_FS_CLIENT_FM_STATE_TRACE_MAGIC, ORV_FS_CLIENT_FM_STATE_TRACE_SIZE, 36,
     "ERROR:  fm_state_trace_t size differs in kernel(%d) and user space(%d)\n"},
    {ORV_FS_CLIENT_LLAPI_IO_TRACE_MAGIC, ORV_FS_CLIENT_LLAPI_IO_TRACE_SIZE, 136,
     "ERROR:  llapi_io_trace_t size differs in kernel(%d) and user space(%d)\n"},
};

// Limits the memory a walk can take. Once this many records are listed the walk stops without an
// error, and the total printed is that of the listed records.
constexpr size_t MAX_RECORDS = 65536;

// Keeps the record's offset and not its bytes, so sorting moves little data, but the dump buffer
// must stay unchanged until the records are displayed.
struct taken {
    kind_t kind;
    size_t at;
    orv_uint32_t serial;
};

orv_uint32_t u32_at(const orv_uint8_t *p)
{
    // Copied bytewise because a record may start at an offset that is not a multiple of four. The
    // value is taken in the host's byte order.
    orv_uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

/* Displays one record from an aligned copy of it. */
void display(kind_t kind, const orv_uint8_t *rec, bool hexdump)
{
    // A vector of 64-bit words gives the display functions memory aligned to eight bytes. The size
    // is rounded up to whole words: 20 bytes would take (20 + 7) / 8 = 3 words.
    std::vector<orv_uint64_t> copy((kinds[kind].size + 7) / 8);
    memcpy(copy.data(), rec, kinds[kind].size);
    switch (kind) {
    case PAKD:
        orv_fs_client_display_packed_arg(reinterpret_cast<const orv_fs_client_packed_args_trace_t *>(copy.data()), 1,
                                         "| ", hexdump ? ORV_TRUE : ORV_FALSE);
        break;
    case FMST:
        orv_fs_client_display_fm_state(reinterpret_cast<const orv_fs_client_fm_state_trace_t *>(copy.data()), 1,
                                       "| ", hexdump ? ORV_TRUE : ORV_FALSE);
        break;
    case IOLI:
        orv_fs_client_display_iolist(reinterpret_cast<const orv_fs_client_llapi_io_trace_t *>(copy.data()), 1, "| ",
                                     hexdump ? ORV_TRUE : ORV_FALSE);
        break;
    }
    orv_fs_client_display_line_break(1, "+-", "\n");
}

/* Display lines go to standard output while the tool prints. */
struct display_to_stdout {
    // The member initialiser runs before the constructor's body, so this holds the flags from
    // before the switch. The destructor puts them back on whichever way the scope is left.
    int saved = orv_fs_client_display_log_flags;
    display_to_stdout() { orv_fs_client_display_log_flags = ORV_LOG_PRINTONLY; }
    ~display_to_stdout() { orv_fs_client_display_log_flags = saved; }
};

} // namespace

// Works in two passes: the first checks each record and lists its offset and serial, the second
// displays the list in sorted order. Any malformed record ends the call before the second pass, so
// no record is displayed then, not even the good ones ahead of it, and errors goes up by one.
void orv_trace_tool_print_inflight(const orv_uint8_t *buf, size_t len, bool hexdump, int *errors)
{
    orv_timespec_t now;
    orv_sys_gettime(&now);
    orv_printf("inflight ops from (%s) timestamp: ~T\n\n", orv_version_bytes, &now);
    std::vector<taken> list;
    size_t at = 0;
    while (at < len && list.size() < MAX_RECORDS) {
        // The subtraction cannot wrap, as at is below len here. The eight bytes are the magic and
        // size words read next.
        if (len - at < 8) {
            orv_printf("ERROR:  trace info ends inside a record header (~u bytes left)\n", (unsigned)(len - at));
            (*errors)++;
            return;
        }
        const orv_uint32_t magic = u32_at(buf + at), size = u32_at(buf + at + 4);
        const kind_row *row = nullptr;
        for (const kind_row &k : kinds)
            if (k.magic == magic)
                row = &k;
        if (row == nullptr) {
            orv_printf("ERROR:  trace info contains unknown magic number (0x%x) size (~u)\n", magic, size);
            (*errors)++;
            return;
        }
        // The size has to match exactly. With another layout neither the serial's offset nor the
        // start of the next record could be relied on.
        if (size != row->size) {
            orv_printf(row->size_error, (int)size, (int)row->size);
            (*errors)++;
            return;
        }
        if (len - at < size) {
            /* A record cut short: the kernel never writes one. */
            orv_printf("ERROR:  trace info ends inside a record of size (~u) (~u bytes left)\n", size,
                       (unsigned)(len - at));
            (*errors)++;
            return;
        }
        // The position of the row in kinds is the kind. The serial can be read because the whole
        // record was just found to lie within the buffer.
        list.push_back({static_cast<kind_t>(row - kinds), at, u32_at(buf + at + row->serial_at)});
        at += size;
    }
    // Records with equal serials keep their order in the buffer: 7, 5, 7 becomes 5, then the first
    // 7, then the second. The comparison is plainly unsigned, so a counter that has wrapped to 0
    // sorts ahead of 0xFFFFFFFF.
    std::stable_sort(list.begin(), list.end(), [](const taken &a, const taken &b) { return a.serial < b.serial; });
    {
        // The inner scope ends before the total is printed, so that line already runs with the old
        // display flags.
        display_to_stdout g;
        for (const taken &t : list)
            display(t.kind, buf + t.at, hexdump);
    }
    orv_printf("total number of in-flight operations: ~d\n\n", (int)list.size());
}

// Expects a command that has come back from the module: mask is read here as the number of bytes
// in the buffer, whereas orv_trace_tool_build_cmd uses the same field for the trace mask.
void orv_fs_client_display_table_dump(const orv_fs_client_trace_cmd_t *cmd, int *errors)
{
    const auto *buf = reinterpret_cast<const orv_uint8_t *>(cmd->buf);
    // Keeps the loop inside the tool's buffer, whatever count the command holds.
    const size_t len = cmd->mask <= ORV_TRACE_TOOL_BUF_SIZE ? cmd->mask : ORV_TRACE_TOOL_BUF_SIZE;
    orv_timespec_t now;
    orv_sys_gettime(&now);
    orv_printf("table dump timestamp: ~T\n\n", &now);
    constexpr int R = ORV_FS_CLIENT_DUMP_RECORD_SIZE;
    // Only whole records are accepted. A count of 600 leaves a remainder of 88 over two 256-byte
    // records, and then none is printed.
    if (len % R != 0) {
        orv_printf("ERROR: debug_dump_record_t size differs in kernel(%d) and user space(%d (%d/%d/%d/%d/%d/%d/%d))\n",
                   (int)(len % R), R, R, R, R, R, R, R, R);
        (*errors)++;
        return;
    }
    for (size_t at = 0; at < len; at += R) {
        // The first word of a record is its type, and the offset is counted from the start of the
        // dump.
        orv_printf("debug_dump_record_t type ~u at ~lu {\n", u32_at(buf + at), (unsigned long)at);
        orv_uint8_t *text = nullptr;
        orv_uint32_t text_len = 0;
        // The converter allocates the text, so it is freed here with the length it reported. A
        // failed conversion costs only this record's hex lines: the loop goes on and no error is
        // counted.
        if (orv_hexdump_to_string(buf + at, R, 16, 16, ORV_HEXDUMP_NO_ADDRESS, &text, &text_len) == ORV_OK) {
            orv_printf("%s", (const char *)text);
            orv_free(text, text_len, ORV_MEM_POOL_ID__ORV_MAIN);
        } else {
            orv_printf("   error converting the buffer to hex\n");
        }
        orv_printf("}\n");
    }
}
