/*
 * The printers of in-flight records. They read the records by byte offset
 * (the records are formats fixed by their owners and may come from a
 * tracing tool's buffer), so every read is a bounded copy.
 */
#include "fs/client/orv_fs_client_display.h"

#include <cstdarg>
#include <cstring>

#include "common/orv_hexdump.h"
#include "common/orv_identity_types.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_thread.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_state_names.h"

/* One display line at a time: the buffer and the formatter's work area
 * are shared by every display. */
char orv_fs_client_display_buffer[ORV_FS_CLIENT_DISPLAY_BUFFER_SIZE];
orv_log_var_buf_t orv_fs_client_display_log_var_buf;
// Held by line() from formatting until orv_log returns, since orv_log reads the text out of the
// shared buffer. Two displays running at once can interleave their lines but cannot mix text
// within one line.
static orv_spinlock_t orv_fs_client_display_line_lock = ORV_SPINLOCK_INITIALIZER;
int orv_fs_client_display_log_flags = 0;

namespace {

// Every display line of these printers passes through here. The caller's arguments are evaluated
// before the lock is taken, so name lookups and record reads happen outside it.
void line(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    orv_spinlock_lock(&orv_fs_client_display_line_lock);
    (void)_orv_vsprintf_unlocked(ORV_FILE_LINE, orv_fs_client_display_buffer, sizeof(orv_fs_client_display_buffer),
                                 &orv_fs_client_display_log_var_buf, format, ap);
    // The finished text goes in as an argument, not as the format: a '%' or '~' that came from a
    // file name in a record must not be interpreted a second time.
    orv_log(ORV_LOG_WARNING, orv_fs_client_display_log_flags, "%s", orv_fs_client_display_buffer);
    orv_spinlock_unlock(&orv_fs_client_display_line_lock);
    va_end(ap);
}

/* A record read by offset. */
struct view {
    // Borrowed from the caller, who must keep the record alive while the view is in use.
    const orv_uint8_t *bytes;
    size_t size;

    // Reads a T at a byte offset. A field that does not fit entirely inside the record comes back
    // zeroed rather than partly filled. Copying also lifts any alignment demand on the offset, so
    // T has to be a type that may be copied bytewise.
    template <typename T> T at(size_t off) const
    {
        T v{};
        // The offset is checked first so that the subtraction cannot wrap. With size 100 and off
        // 98, a 4-byte read finds 4 > 2 and yields 0; with off 96 it is copied.
        if (off <= size && sizeof(T) <= size - off)
            memcpy(&v, bytes + off, sizeof(T));
        return v;
    }
    orv_uint32_t u32(size_t off) const { return at<orv_uint32_t>(off); }
    orv_int32_t i32(size_t off) const { return at<orv_int32_t>(off); }
    orv_uint16_t u16(size_t off) const { return at<orv_uint16_t>(off); }
    unsigned long u64(size_t off) const { return (unsigned long)at<orv_uint64_t>(off); }
    // The stored address is a value to print. It may belong to another process or to an object
    // long gone, so it must not be dereferenced.
    void *ptr(size_t off) const { return (void *)(uintptr_t)at<orv_uint64_t>(off); }
    /* A name field as text: at most `max` bytes, always terminated; a
     * tagged name's tag byte (the pathname encodings 1 and 5) is skipped. */
    const char *text(size_t off, bool tagged, char *out, size_t max) const
    {
        // An offset at or past the end leaves n at 0 and gives an empty string. max must be at
        // least 1, because max - 1 would wrap at 0.
        size_t n = off < size ? size - off : 0;
        if (n > max - 1)
            n = max - 1;
        memcpy(out, bytes + off, n);
        out[n] = '\0';
        // The result points into the caller's buffer, one byte in when a tag is skipped, so it
        // lives as long as that buffer. Bytes 1,'a','b' give "ab". An empty field has the
        // terminator in out[0] and is returned as it is.
        if (tagged && (out[0] == 1 || out[0] == 5))
            return out + 1;
        return out;
    }
};

const char *state_name(orv_uint32_t state) { return orv_fs_client_llapi_state_machine_to_string(state); }

// Room for 255 bytes and the terminator; a tagged name spends one of the 255 on its tag, so at
// most 254 are shown.
enum : size_t { NAME_MAX_TEXT = 256 };

// Prints a heading and then the rendered bytes. The range is passed on as a plain pointer, not
// through the bounded reads of view, so off and len must lie inside the record. heading is itself
// a format and must take exactly two strings, the prefix and the lead.
void hexdump(const view &r, size_t off, orv_uint32_t len, const char *p, const char *lead, const char *heading)
{
    orv_uint8_t *text = nullptr;
    orv_uint32_t text_len = 0;
    // If rendering fails, the dump is left out together with its heading; the rest of the display
    // goes on.
    if (orv_hexdump_to_string(r.bytes + off, len, 16, 16, ORV_HEXDUMP_NO_ADDRESS, &text, &text_len) != ORV_OK)
        return;
    line(heading, p, lead);
    /* "%s%s%s\n" with the rendered text, which is many rows: given to the
     * display buffer a run of whole rows at a time, so none is cut. */
    char *rest = reinterpret_cast<char *>(text);
    // What the first piece needs besides the dump text: prefix, lead, and the newline that the
    // last format adds.
    const size_t fixed = strlen(p) + strlen(lead) + 1;
    const size_t limit = ORV_FS_CLIENT_DISPLAY_BUFFER_SIZE - 1;
    // Bytes of dump text per piece. With a 1024-byte buffer and 10 bytes of prefix and lead, fixed
    // is 11, limit is 1023 and room is 1012. The comparison comes before the subtraction so that a
    // long prefix cannot wrap it; room then falls back to 256, and the loop still advances.
    const size_t room = fixed + 256 < limit ? limit - fixed : 256;
    bool first = true;
    for (;;) {
        size_t take = strlen(rest);
        const bool last = take <= room;
        if (!last) {
            take = room;
            // Back up to just after the last newline that fits. With 50-byte rows and a room of
            // 1012, take drops to 1000, which is 20 whole rows.
            while (take > 0 && rest[take - 1] != '\n')
                take--;
            // Without this, a piece of length 0 would leave rest where it is and the loop would
            // not end.
            if (take == 0)
                take = room; /* a row longer than a line: cut it there */
        }
        // The text is cut in place: a terminator is put at the cut for the print, then the saved
        // byte is put back so the next strlen sees the remainder. On the last piece the byte is
        // already the terminator.
        const char kept = rest[take];
        rest[take] = '\0';
        // Prefix and lead go out with the first piece alone. The extra newline comes with the last
        // piece; earlier ones normally end in their own row's newline.
        if (first)
            line(last ? "%s%s%s\n" : "%s%s%s", p, lead, rest);
        else
            line(last ? "%s\n" : "%s", rest);
        rest[take] = kept;
        if (last)
            break;
        rest += take;
        first = false;
    }
    // text still points at the start of the allocation, since it was rest that moved, and the free
    // takes the length the renderer reported.
    orv_free(text, text_len, ORV_MEM_POOL_ID__ORV_MAIN);
}

/* Packed-argument record offsets. */
enum : size_t {
    PA_HAS_EXTRA = 8,
    // Four 8-byte pointers, one per slot, fill the space up to PA_OBJ_IDS; a zero marks an empty
    // slot.
    PA_ORVNODES = 16,
    PA_OBJ_IDS = 48,
    // First of the per-slot callback fields. The id, type, expiry and perms of slot i each lie 64
    // * i bytes beyond slot 0's, so slot 1 has its id at 216 and its perms at 264.
    PA_CB_ID = 152,
    PA_CB_TYPE = 168,
    PA_CB_EXPIRY = 172,
    PA_PERMS = 200,
    PA_UCREDS = 400,
    PA_ADDRESS = 408,
    // Packed 4 bytes apart, unlike the callback fields: slot 3 is at 436, right before PA_OFFSET.
    PA_FS_FLAGS = 424,
    PA_OFFSET = 440,
    PA_LENGTH = 448,
    PA_SYNC_ERROR = 456,
    PA_COH_INDEX = 460,
    PA_COH_FLAGS = 464,
    PA_COH_TYPE = 468,
    PA_COH_POSITION = 472,
    PA_RETRY_COUNT = 476,
    PA_SERIAL = 480,
    PA_PID = 484,
    PA_TIMESTAMP = 488,
    PA_STATE = 496,
    PA_POSITION = PA_STATE + 64,
    PA_EXTRA_STATE = 3624,
    PA_EXTRA_POSITION = PA_EXTRA_STATE + 64,
    // The operation codes are 16 bits wide and adjacent, so they are read with u16; a 32-bit read
    // would merge the two.
    PA_OP = 6752,
    PA_EXTRA_OP = 6754,
    /* The same field in the extra image lies this far beyond. */
    PA_EXTRA_DELTA = PA_EXTRA_STATE - PA_STATE,
};

// Tells which of the two state images holds a callback break, as its fields are read from the
// image whose position is in this range.
bool is_break_position(orv_uint32_t pos) { return pos >= 100 && pos <= 109; }

void target_name(const view &r, const char *p, const char *lead, size_t off)
{
    char name[NAME_MAX_TEXT];
    line("%s%s    target_name=\"~s\"\n", p, lead, r.text(off, true, name, sizeof(name)));
}

void pa_offset_length(const view &r, const char *p, const char *lead)
{
    line("%s%s    packed_args->offset=~lu, packed_args->length=~lu\n", p, lead, r.u64(PA_OFFSET), r.u64(PA_LENGTH));
}

void sync_error(const view &r, const char *p, const char *lead)
{
    line("%s%s    sync_error=~u\n", p, lead, r.u32(PA_SYNC_ERROR));
}

/* The lines of one operation; false when the operation has none known. */
bool operation_lines(const view &r, orv_uint32_t op, const char *p, const char *lead)
{
    // Position in the main state image. Several cases print a name when it is above a threshold
    // and otherwise leave that line out. The literal offsets below count from the start of the
    // record, not of the state image, which begins at PA_STATE (496).
    const orv_uint32_t pos = r.u32(PA_POSITION);
    switch (op) {
    // These operations have no lines of their own. Returning true keeps the caller from reporting
    // them as unknown.
    case 1: case 10: case 20: case 21: case 26:
    case 32: case 33: case 34: case 35: case 36: case 37: case 40: case 41:
    case 63: case 64: case 65: case 66: case 67: case 68:
    case 91: case 92: case 93:
    case 100: case 101: case 102: case 103: case 104: case 105:
    case 111: case 120: case 121: case 131:
        return true;
    case 25:
        line("%s%s    num_fm_calls=~d last_setattr_status=~u\n", p, lead, (int)r.u32(1120), r.u32(1276));
        line("%s%s    do_truncate=~u, old_len=~lu, new_len=~lu\n", p, lead, r.u32(1072), r.u64(1080), r.u64(1088));
        return true;
    // The break may be recorded in the main or the extra image, and the main one wins if both
    // positions match. In the extra image the fields start at 680 + 3128 = 3808. If neither
    // matches, the callback line is dropped and the work line is still printed.
    case 30: {
        size_t base = 0;
        bool shown = true;
        if (is_break_position(pos))
            base = 680;
        else if (is_break_position(r.u32(PA_EXTRA_POSITION)))
            base = 680 + PA_EXTRA_DELTA;
        else
            shown = false;
        if (shown) {
            const orv_uint32_t from = r.u32(base + 8), to = r.u32(base + 12), event = r.u32(base + 16);
            line("%s%s    cb_id=~lu, cb_type=~u->~u (%s->%s), cb_event=~u (%s)\n", p, lead, r.u64(base), from, to,
                 orv_fm_cb_type_name(from), orv_fm_cb_type_name(to), event, orv_fm_cb_event_name(event));
        }
        line("%s%s    work=0x~hx + 0x~hx brk=0x~x\n", p, lead, (unsigned)r.u16(624), (unsigned)r.u16(622),
             r.u32(652));
        return true;
    }
    case 31: {
        const orv_stor_obj_id_t obj = r.at<orv_stor_obj_id_t>(640);
        line("%s%s    obj=~I rw_check=~d num_delays=~u cancel_res=~E\n", p, lead, &obj, (int)r.u32(704), r.u32(832),
             r.u32(676));
        return true;
    }
    case 50: case 130:
        line("%s%s    num_fm_calls=~d create_res=~E get_r_res=~E\n", p, lead, (int)r.u32(3160), r.u32(1244),
             r.u32(2644));
        return true;
    case 60: case 70:
        if (pos > 699)
            target_name(r, p, lead, 1280);
        line("%s%s    num_fm_calls=~d create_res=~E get_r_res=~E\n", p, lead, (int)r.u32(3160), r.u32(1884),
             r.u32(2644));
        return true;
    case 61:
        if (pos > 609)
            target_name(r, p, lead, 640);
        line("%s%s    num_fm_calls=~d delete_res=~E\n", p, lead, (int)r.u32(584), r.u32(1220));
        return true;
    case 62:
        if (pos > 659)
            target_name(r, p, lead, 672);
        line("%s%s    num_fm_calls=~d lookup_res=~E get_r_res=~E\n", p, lead, (int)r.u32(584), r.u32(1196),
             r.u32(1404));
        return true;
    case 71:
        if (pos > 709)
            target_name(r, p, lead, 632);
        line("%s%s    num_fm_calls=~d delete_res=~E\n", p, lead, (int)r.u32(1312), r.u32(1220));
        return true;
    case 72:
        if (pos > 719)
            target_name(r, p, lead, 672);
        line("%s%s    num_fm_calls=~d link_res=~E\n", p, lead, (int)r.u32(1272), r.u32(1220));
        return true;
    case 73:
        if (pos > 729) {
            // Two buffers, because both names go into the same call and each text() result points
            // into the buffer it was given.
            char old_name[NAME_MAX_TEXT], new_name[NAME_MAX_TEXT];
            line("%s%s    old_name=\"~s\" new_name=\"~s\"\n", p, lead, r.text(680, true, old_name, sizeof(old_name)),
                 r.text(1232, true, new_name, sizeof(new_name)));
        }
        line("%s%s    num_fm_calls=~d rename_res=~E\n", p, lead, (int)r.u32(1904), r.u32(1796));
        return true;
    case 74: case 80: case 81: case 82:
        line("%s%s    fmdircheck_res=~E\n", p, lead, r.u32(628));
        return true;
    case 90: {
        const orv_uint64_t command = r.at<orv_uint64_t>(576);
        line("%s%s    ioctl_command=(0x~lx %s)\n", p, lead, (unsigned long)command,
             orv_fs_client_display_ioctl_name(command));
        return true;
    }
    case 110:
        pa_offset_length(r, p, lead);
        line("%s%s    offset=~lu, length=~lu, retry_count=~u\n", p, lead, r.u64(584), r.u64(592),
             r.u32(PA_RETRY_COUNT));
        return true;
    case 125: {
        char name[NAME_MAX_TEXT];
        const orv_timespec_t when = r.at<orv_timespec_t>(584);
        // This name is read as untagged, so a leading byte of 1 or 5 would be kept as part of it.
        line("%s%s    ent_time=~T, obj_name=%s\n", p, lead, &when, r.text(600, false, name, sizeof(name)));
        line("%s%s    sys_ptr=%p\n", p, lead, r.ptr(1152));
        line("%s%s    orv next=%p, orv prev=%p\n", p, lead, r.ptr(1136), r.ptr(1144));
        line("%s%s    que next=%p, que prev=%p\n", p, lead, r.ptr(1120), r.ptr(1128));
        return true;
    }
    case 140: case 141: case 142: case 143:
        // The sync error is shown when slot 0 holds an orvnode.
        if (r.u64(PA_ORVNODES) != 0)
            sync_error(r, p, lead);
        pa_offset_length(r, p, lead);
        line("%s%s    offset=~lu, length=~lu, num_inflight=~u\n", p, lead, r.u64(576), r.u64(584), r.u32(668));
        line("%s%s    cl=~lu, sl=~lu, syncer_flags=0x~x\n", p, lead, r.u64(608), r.u64(616), r.u32(708));
        line("%s%s    sync_error_info -> growing_file=0x~x, bad_offset=~lu\n", p, lead, r.u32(716), r.u64(656));
        return true;
    // Much the same values as the case above but at other offsets (cl is at 584 here and at 608
    // there), so the two cannot share code.
    case 144:
        if (r.u64(PA_ORVNODES) != 0)
            sync_error(r, p, lead);
        pa_offset_length(r, p, lead);
        line("%s%s    cl=~lu, sl=~lu\n", p, lead, r.u64(584), r.u64(592));
        line("%s%s    num_inflight=~u, machine=~u\n", p, lead, r.u32(620), r.u32(616));
        line("%s%s    sync_error_info -> growing_file=0x~x, bad_offset=~lu\n", p, lead, r.u32(688), r.u64(600));
        line("%s%s    doing_write=~d, is_async ~d \n", p, lead, (int)r.u32(680), (int)r.u32(684));
        return true;
    case 145: {
        const orv_identity_t who = r.at<orv_identity_t>(688);
        line("%s%s    packed_args->identity=~i, packed_args->num_fm_calls=~d\n", p, lead, &who, (int)r.u32(680));
        return true;
    }
    case 150:
        pa_offset_length(r, p, lead);
        line("%s%s    offset=~lu, length=~lu,\n", p, lead, r.u64(664), r.u64(672));
        line("%s%s    retry_count=~u, wr_flags=0x~x\n", p, lead, r.u32(PA_RETRY_COUNT), r.u32(776));
        return true;
    default:
        return false;
    }
}

} // namespace

// Ends a record's display. The callers here pass "\n" as the tail, which adds an empty line after
// the rule.
void orv_fs_client_display_line_break(orv_uint32_t level, const char *text, const char *tail)
{
    line("%s%s------------------------------------------------------------------\n%s",
         orv_fs_client_display_prefix(level), text, tail);
}

// Prints the common header, one group of lines per occupied slot, the lines of the operation, and
// on request the raw state images. A nonzero level is for a record shown inside another: it
// changes the prefix and drops the closing rule.
void orv_fs_client_display_packed_arg(const orv_fs_client_packed_args_trace_t *rec, orv_uint32_t level,
                                      const char *lead, orv_bool_t with_hexdump)
{
    const view r{reinterpret_cast<const orv_uint8_t *>(rec), sizeof(*rec)};
    const char *p = orv_fs_client_display_prefix(level);
    const orv_uint32_t op = r.u16(PA_OP), extra_op = r.u16(PA_EXTRA_OP);
    // Copied to a local because the ~T conversion is given an address, and the record's own field
    // may be unaligned.
    const orv_timespec_t started = r.at<orv_timespec_t>(PA_TIMESTAMP);
    line("%s%sOP: %s/%s S/N=~u timestamp=~T pid=~u\n", p, lead, orv_fs_client_display_packed_arg_op_name(op),
         orv_fs_client_display_packed_arg_op_name(extra_op), r.u32(PA_SERIAL), &started, r.u32(PA_PID));

    const orv_uint32_t coherent_pos = r.u32(PA_COH_POSITION);
    // A coherent-get operation is shown with the position kept in the coherent fields. Other
    // operations use the one in the main state image.
    const orv_uint32_t pos = op == ORV_FS_CLIENT_OP__COHERENT_GET ? coherent_pos : r.u32(PA_POSITION);
    // Zero stands for "no extra state" from here on: it suppresses the second machine name and the
    // second hexdump, even when the extra flag is set but the position is 0.
    const orv_uint32_t extra_pos = r.u32(PA_HAS_EXTRA) != 0 ? r.u32(PA_EXTRA_POSITION) : 0;
    line("%s%s    machine=%s%c%s\n", p, lead, state_name(pos), extra_pos != 0 ? '/' : ' ',
         extra_pos != 0 ? state_name(extra_pos) : "");
    line("%s%s     packed_args=~p, ucreds=~p\n", p, lead, r.ptr(PA_ADDRESS), r.ptr(PA_UCREDS));
    line("%s%s    coherent[%s] type: 0x~x flags: 0x~x, machine=%s\n", p, lead,
         orv_fs_client_display_slot_name(r.u32(PA_COH_INDEX)), (unsigned)r.at<orv_uint8_t>(PA_COH_TYPE),
         r.u32(PA_COH_FLAGS), state_name(coherent_pos));

    // For slot 2 the reads fall at 32 for the pointer, 96 for the object id, 280 for the callback
    // id, 328 for the perms and 432 for the flags.
    for (orv_uint32_t i = 0; i < ORV_FS_CLIENT_ORVNODES; i++) {
        if (r.u64(PA_ORVNODES + 8 * i) == 0)
            continue;
        const char *slot = orv_fs_client_display_slot_name(i);
        const orv_stor_obj_id_t id = r.at<orv_stor_obj_id_t>(PA_OBJ_IDS + 24 * i);
        const orv_timespec_t expiry = r.at<orv_timespec_t>(PA_CB_EXPIRY + 64 * i);
        line("%s%s    orvnode[%s]=~p ~I\n", p, lead, slot, r.ptr(PA_ORVNODES + 8 * i), &id);
        line("%s%s      callback[%s] (id/type/exp): ~lu %s ~T\n", p, lead, slot, r.u64(PA_CB_ID + 64 * i),
             orv_fm_cb_type_name(r.u32(PA_CB_TYPE + 64 * i)), &expiry);
        line("%s%s      perms[%s]: 0x~x fs_flags[%s]: 0x~x\n", p, lead, slot, r.u32(PA_PERMS + 64 * i), slot,
             r.u32(PA_FS_FLAGS + 4 * i));
    }

    // An unknown operation still gets the header above and the hexdump below, which is then the
    // way to look at its state.
    if (!operation_lines(r, op, p, lead))
        line("%s%s    UNKNOWN PACKED_ARG VALUE\n", p, lead);

    if (with_hexdump) {
        hexdump(r, PA_STATE, ORV_FS_CLIENT_LLAPI_STATE_SIZE, p, lead,
                "%s%s      orv_fs_client_llapi_state_t state hexdump:\n");
        if (extra_pos != 0)
            hexdump(r, PA_EXTRA_STATE, ORV_FS_CLIENT_LLAPI_STATE_SIZE, p, lead,
                    "%s%s      orv_fs_client_llapi_state_t extra_state hexdump:\n");
    }
    if (level == 0)
        orv_fs_client_display_line_break(0, lead, "\n");
}

namespace {

/* Where each call kind keeps its fields in the "fmst" record. */
struct fm_kind_offsets {
    // Offsets from the start of the record. closure[] is in the order the pointers are printed,
    // which is not the order they are stored in: END_WRITE prints 120, 104, 112.
    size_t machine, ucreds, num_fm_calls, rollback, eintr_task, eintr_pid, closure[3], in_flags;
};
// Indexed by kind minus the END_WRITE kind, so rows must stay in kind order without gaps: kind 7
// takes row 2 and reads its machine at 144. A new kind needs a row here and a wider range check in
// the display function.
constexpr fm_kind_offsets fm_kinds[] = {
    /* 5 END_WRITE */ {136, 64, 168, 164, 176, 184, {120, 104, 112}, 72},
    /* 6 GET_R_CAP */ {152, 64, 164, 160, 168, 176, {128, 112, 120}, 72},
    /* 7 RENEW_CALLBACK */ {144, 80, 156, 152, 160, 168, {128, 112, 120}, 68},
    /* 8 START_WRITE */ {168, 72, 180, 176, 192, 200, {144, 128, 136}, 96},
};

} // namespace

void orv_fs_client_display_fm_state(const orv_fs_client_fm_state_trace_t *rec, orv_uint32_t level, const char *lead,
                                    orv_bool_t with_hexdump)
{
    const view r{reinterpret_cast<const orv_uint8_t *>(rec), sizeof(*rec)};
    const char *p = orv_fs_client_display_prefix(level);
    const orv_uint32_t kind = r.u32(32);
    const orv_timespec_t started = r.at<orv_timespec_t>(40);
    line("%s%sOP: %s S/N=~u timestamp=~T pid=~u\n", p, lead, orv_fs_client_display_fm_state_op_name(kind), r.u32(36),
         &started, r.u32(48));

    /* An unknown kind shows its counters as -1 and everything else its
     * own as 0. */
    const bool known = kind >= ORV_FS_CLIENT_FM_KIND_END_WRITE && kind <= ORV_FS_CLIENT_FM_KIND_START_WRITE;
    // The range check comes first, so the index stays inside the table; a null k marks an unknown
    // kind for the rest of the function.
    const fm_kind_offsets *k = known ? &fm_kinds[kind - ORV_FS_CLIENT_FM_KIND_END_WRITE] : nullptr;
    // The null test inside these helpers does not cover an argument such as k->machine, which is
    // evaluated before the call. That is why the calls below that take an offset from the table
    // test k themselves.
    auto word = [&](size_t off) { return k != nullptr ? r.u32(off) : 0; };
    auto ptr = [&](size_t off) { return k != nullptr ? r.ptr(off) : nullptr; };
    const orv_stor_obj_id_t id = r.at<orv_stor_obj_id_t>(408);
    line("%s%s    machine=%s\n", p, lead, state_name(k != nullptr ? word(k->machine) : 0));
    line("%s%s    fm_state=~p, ucreds=~p\n", p, lead, r.ptr(8), k != nullptr ? ptr(k->ucreds) : nullptr);
    line("%s%s    orvnode=~p ~I\n", p, lead, k != nullptr ? r.ptr(56) : nullptr, &id);
    line("%s%s    num_fm_calls=~d rollback=~d eintr(proc/pid)=~p/~d\n", p, lead,
         k != nullptr ? (int)word(k->num_fm_calls) : -1, k != nullptr ? (int)r.i32(k->rollback) : -1,
         k != nullptr ? ptr(k->eintr_task) : nullptr, k != nullptr ? (int)word(k->eintr_pid) : 0);
    line("%s%s    closure=~p/~p/~p\n", p, lead, k != nullptr ? ptr(k->closure[0]) : nullptr,
         k != nullptr ? ptr(k->closure[1]) : nullptr, k != nullptr ? ptr(k->closure[2]) : nullptr);
    // Offset 64 is the cap for this kind alone; END_WRITE and GET_R_CAP keep their ucreds there,
    // so this line must not be used for them.
    if (kind == ORV_FS_CLIENT_FM_KIND_START_WRITE)
        line("%s%s    in_flags=0x~x cap=~p packed_args=~p\n", p, lead, word(k->in_flags), r.ptr(64), r.ptr(216));
    else if (k != nullptr)
        line("%s%s    in_flags=0x~x\n", p, lead, word(k->in_flags));
    else
        line("%s%s    UNKNOWN FM_STATE VALUE\n", p, lead);
    // The dump begins 16 bytes into the record, so a field at offset 136 in the table appears 120
    // bytes into the dump.
    if (with_hexdump)
        hexdump(r, 16, ORV_FS_CLIENT_FM_STATE_SIZE, p, lead, "%s%s    orv_fs_client_fm_state_t fm_state hexdump:\n");
    if (level == 0)
        orv_fs_client_display_line_break(0, lead, "\n");
}

// There is one layout for every operation here, so the offsets are fixed and no table or
// unknown-kind path is needed; the operation code at 144 just selects the name.
void orv_fs_client_display_iolist(const orv_fs_client_llapi_io_trace_t *rec, orv_uint32_t level, const char *lead,
                                  orv_bool_t with_hexdump)
{
    const view r{reinterpret_cast<const orv_uint8_t *>(rec), sizeof(*rec)};
    const char *p = orv_fs_client_display_prefix(level);
    // 148 is not a multiple of 8, so a 64-bit member could not be read in place on every platform;
    // the copy makes that harmless.
    const orv_timespec_t started = r.at<orv_timespec_t>(148);
    const orv_stor_obj_id_t id = r.at<orv_stor_obj_id_t>(1112);
    line("%s%sOP: %s S/N=~u timestamp=~T pid=~u\n", p, lead, orv_fs_client_display_iolist_op_name(r.u32(144)),
         r.u32(136), &started, r.u32(140));
    line("%s%s    machine=%s\n", p, lead, state_name(r.u32(120)));
    line("%s%s    iolist=~p, ucreds=~p\n", p, lead, r.ptr(8), r.ptr(72));
    line("%s%s    orvnode=~p ~I\n", p, lead, r.ptr(64), &id);
    // Each pair is printed in the order of its label. The file offset is stored after the length,
    // at 40 and 32, so the second pair reads the higher address first.
    line("%s%s    base/end address=~lu,~lu offset/length=~lu,~lu\n", p, lead, r.u64(16), r.u64(24), r.u64(40),
         r.u64(32));
    line("%s%s    cap=~p rollback=~d eintr(proc/pid)=~p/~d\n", p, lead, r.ptr(80), (int)r.i32(128), r.ptr(160),
         (int)r.u32(168));
    line("%s%s    closure=~p/~p/~p\n", p, lead, r.ptr(88), r.ptr(96), r.ptr(104));
    // The dump covers the list itself, which starts at 16: the machine position read at 120 above
    // is found 104 bytes into it.
    if (with_hexdump)
        hexdump(r, 16, sizeof(rec->list), p, lead, "%s%s      orv_fs_client_llapi_io_list_t iolist hexdump:\n");
    if (level == 0)
        orv_fs_client_display_line_break(0, lead, "\n");
}
