/*
 * Decoder of the client file system's records (type 11, module 41,
 * "fs_client"): 120 bytes, a message code, the object, the writer's pid
 * and up to four values (or an object id, identity, text, lock or
 * exception) printed under the message's labels by the value formatter.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_fs_client.h"

namespace {

constexpr orv_uint32_t kFsClientRecord = ORV_FS_CLIENT_TRACE_RECORD_SIZE;
constexpr orv_uint32_t kModule = 41;
// Message code that belongs to entry 0 of the lock type names; code 623 therefore selects entry 2,
// SETLK_REQ. Names and this base must move together.
constexpr orv_uint32_t kLockFirst = 621;
// The low 40 bits of a packed lock length. Bits 40 to 55 hold a status, and flag bits start at 56.
constexpr orv_uint64_t kLenMask = (1ull << 40) - 1;

/* The lock messages' type names, from the first lock message on. */
const char *const orv_logsift_fs_client_lock_types[] = {
    nullptr,        nullptr,           "SETLK_REQ",         "SETLK_REPL",      nullptr,
    "GETLK_REQ",    "GETLK_REPL",      "LOCK_TIMEOUT",      "LEASE_RENEW_START", "LEASE_RENEW_END",
    nullptr,        nullptr,           "SHARE_REQ",         "SHARE_REPL",
};
constexpr orv_uint32_t kLockTypes = sizeof(orv_logsift_fs_client_lock_types) / sizeof(const char *);

/* Reused for every record: the printer is single-threaded. */
char orv_logsift_fs_client_lock_desc[60];

// Appends as much of text as fits and always leaves room for the terminator, which strncat writes
// in addition to its count. The buffer must already hold a terminated string, as its end is found
// with strlen.
void orv_logsift_fs_client_append(char *buf, size_t len, const char *text)
{
    size_t used = strlen(buf);
    if (used + 1 < len)
        strncat(buf, text, len - used - 1);
}

const char *orv_fs_client_translate_type_to_label(orv_uint32_t type)
{
    switch (type) {
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_64:
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_MIX:
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_32:
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_OBJID:
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_STRING:
    case ORV_FS_CLIENT_TRACE_TYPE__LOCK:
    case ORV_FS_CLIENT_TRACE_TYPE__IDENTITY: return "event";
    case ORV_FS_CLIENT_TRACE_TYPE__EXCEPTIONS: return "exception";
    default:
        // An unknown type is reported but still gets a label, so orv_fs_client_trace_print can go
        // on and print the header.
        orv_logsift_error("ERROR   %s:%d:  unknown trace type ~u\n", ORV_FILE_LINE, type);
        return "unknown";
    }
}

void orv_fs_client_trace_print_exception_event(const orv_fs_client_trace_record_t *r)
{
    // One byte longer than the recorded field, because a name that fills the field has no
    // terminator of its own.
    char file[sizeof(r->u.exceptions.file) + 1];
    memcpy(file, r->u.exceptions.file, sizeof(r->u.exceptions.file));
    file[sizeof(file) - 1] = '\0';
    orv_logsift_printf("fs_client_error: filename=%s line=~u rollback=~u error=~u rc=~E\n", file,
                       (orv_uint32_t)r->u.exceptions.line, (orv_uint32_t)r->u.exceptions.rollback_state,
                       (orv_uint32_t)r->u.exceptions.error, r->u.exceptions.rc);
}

// Callers pass each value position without testing its label; the test for a null label is made
// here once, and the formatter can then rely on having a tag.
void orv_logsift_fs_client_value(const char *label, orv_fs_client_trace_type_t type, orv_uint64_t v64,
                                 orv_uint32_t v32, const void *ptr = nullptr)
{
    if (label != nullptr)
        orv_fs_client_trace_formatted_print(label, type, v64, v32, ptr);
}

// Prints everything after the header but not the newline, which orv_fs_client_trace_print adds
// whichever way this returns. Lock and string records print a complete text of their own and
// return early; the numeric, object id and identity types share one head and then differ in their
// values.
void orv_fs_client_trace_print_general_event(const orv_fs_client_trace_record_t *r)
{
    static const orv_logsift_fs_client_msg_t unknown = {"unknown", "unknown", {nullptr, nullptr, nullptr, nullptr}};
    const orv_logsift_fs_client_msg_t *m = &unknown;
    // The bound must be tested first, as msg comes from the record and indexes the table. A null
    // category marks a gap among the valid codes.
    if (r->msg < ORV_FS_CLIENT_TRACE_MSG_COUNT && orv_logsift_fs_client_msgs[r->msg].category != nullptr)
        m = &orv_logsift_fs_client_msgs[r->msg];
    else
        orv_logsift_error("ERROR   %s:%d:  unknown trace type ~u\n", ORV_FILE_LINE, r->msg);
    const char *const *l = m->labels;
    constexpr orv_fs_client_trace_type_t k64 = ORV_FS_CLIENT_TRACE_TYPE__DATA_64;
    constexpr orv_fs_client_trace_type_t k32 = ORV_FS_CLIENT_TRACE_TYPE__DATA_32;
    switch (r->type) {
    case ORV_FS_CLIENT_TRACE_TYPE__LOCK: {
        // One word carries several fields. For example 0x0200050000001000 holds length 4096 in the
        // low 40 bits, status 5 in bits 40 to 55, and bit 57, which shows as UNLCK for the
        // byte-range messages.
        orv_uint64_t packed = r->u.lock.packed_len;
        orv_logsift_printf("%s, %s, obj_id=~I, type=%s", m->category, m->phase, &r->uniquifier,
                           orv_logsift_fs_client_msg_type_str(r->msg));
        if (l[0] != nullptr)
            orv_logsift_printf(", %s=~lu", l[0], r->u.lock.offset);
        if (l[1] != nullptr)
            orv_logsift_printf(", %s=~lu", l[1], packed & kLenMask);
        if (l[2] != nullptr)
            orv_logsift_printf(", %s=%s", l[2], orv_logsift_fs_client_unpack_lock_params(r->msg, packed));
        orv_uint32_t status = (orv_uint32_t)((packed >> 40) & 0xFFFF);
        if (status != 0)
            orv_logsift_printf(": ~E", (orv_status_t)status);
        return;
    }
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_STRING: {
        char text[sizeof(r->u.data_string.string) + 1];
        // The recorded text may fill its field without a terminator, so the search is bounded and
        // the local array has one more byte for the zero.
        size_t n = strnlen((const char *)r->u.data_string.string, sizeof(r->u.data_string.string));
        memcpy(text, r->u.data_string.string, n);
        text[n] = '\0';
        orv_logsift_printf("%s, %s", m->category, m->phase);
        orv_fs_client_trace_print_objid_data(&r->uniquifier);
        // A first byte of 1 to 5 selects the ~s conversion. An empty text starts with 0 and takes
        // the plain %s path.
        if (l[0] != nullptr) {
            /* a text in the formatter's tagged form */
            if (text[0] >= 1 && text[0] <= 5)
                orv_logsift_printf(", %s=~s", l[0], text);
            else
                orv_logsift_printf(", %s=%s", l[0], text);
        }
        return;
    }
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_64:
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_MIX:
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_32:
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_OBJID:
    case ORV_FS_CLIENT_TRACE_TYPE__IDENTITY: break;
    // Returns before the head is printed, so the line then consists of the header alone. Exception
    // records do not get here, since orv_fs_client_trace_print handles them first.
    default: orv_logsift_error("ERROR   %s:%d:  unknown trace type 0x~x\n", ORV_FILE_LINE, r->type); return;
    }
    orv_logsift_printf("%s, %s", m->category, m->phase);
    orv_fs_client_trace_print_objid_data(&r->uniquifier);
    switch (r->type) {
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_64:
        orv_logsift_fs_client_value(l[0], k64, r->u.data_64.extra_uint64_1, 0);
        orv_logsift_fs_client_value(l[1], k64, r->u.data_64.extra_uint64_2, 0);
        break;
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_MIX:
        orv_logsift_fs_client_value(l[0], k64, r->u.data_mix.extra_uint64_1, 0);
        // The value that does not apply is passed as 0; the type argument tells the formatter
        // which of the two to read.
        orv_logsift_fs_client_value(l[1], k32, 0, r->u.data_mix.extra_uint32_1);
        orv_logsift_fs_client_value(l[2], k32, 0, r->u.data_mix.extra_uint32_2);
        break;
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_32: {
        const orv_uint32_t v[4] = {r->u.data_32.extra_uint32_1, r->u.data_32.extra_uint32_2,
                                   r->u.data_32.extra_uint32_3, r->u.data_32.extra_uint32_4};
        for (int i = 0; i < 4; i++)
            orv_logsift_fs_client_value(l[i], k32, 0, v[i]);
        break;
    }
    case ORV_FS_CLIENT_TRACE_TYPE__DATA_OBJID: {
        // The record keeps the two parts of the id as separate fields, so an id is put together
        // here for the formatter, which takes a pointer. Clearing it first leaves nothing
        // undefined in it.
        orv_stor_obj_id_t obj;
        memset(&obj, 0, sizeof(obj));
        obj.obj_id = r->u.data_objid.extra_obj_id;
        obj.grp_id = r->u.data_objid.extra_grp_id;
        orv_logsift_fs_client_value(l[0], ORV_FS_CLIENT_TRACE_TYPE__DATA_OBJID, 0, 0, &obj);
        orv_logsift_fs_client_value(l[1], k32, 0, r->u.data_objid.extra_uint32_1);
        break;
    }
    // Identity is the one type left at this point: the first switch has returned for all types
    // without a case here.
    default: {
        orv_identity_t id;
        memcpy(&id, &r->u.identity.identity, sizeof(id));
        orv_logsift_fs_client_value(l[0], ORV_FS_CLIENT_TRACE_TYPE__IDENTITY, 0, 0, &id);
        orv_logsift_fs_client_value(l[1], k32, 0, r->u.identity.extra_uint32_1);
        orv_logsift_fs_client_value(l[2], k32, 0, r->u.identity.extra_uint32_2);
        break;
    }
    }
}

orv_status_t orv_logsift_lib_fs_client_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_fs_client_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_fs_client_version(void) { return nullptr; }
orv_uint32_t orv_logsift_fs_client_get_size(void) { return kFsClientRecord; }
orv_uint32_t orv_logsift_lib_fs_client_min_size(orv_uint32_t) { return orv_logsift_fs_client_get_size(); }
orv_uint32_t orv_logsift_lib_fs_client_struct_size(const void *, orv_uint32_t)
{
    return orv_logsift_fs_client_get_size();
}

// Accepts a record by its size, module and type. The size comes first because the other two tests
// read from the record. The module is in bits 16 to 23 of the first word, so 0x00290000 gives
// 0x29, which is 41. The type is tested as a range; the message code is not tested here but when
// the record is printed.
orv_bool_t orv_logsift_lib_fs_client_validate(const void *ptr, orv_uint32_t size)
{
    if (size < kFsClientRecord)
        return ORV_FALSE;
    orv_uint32_t module = (orv_logsift_get<orv_uint32_t>(ptr, 0) >> 16) & 0xFF;
    orv_uint32_t type = orv_logsift_get<orv_uint32_t>(ptr, offsetof(orv_fs_client_trace_record_t, type));
    return module == kModule && type >= ORV_FS_CLIENT_TRACE_TYPE__DATA_64 && type <= ORV_FS_CLIENT_TRACE_TYPE__IDENTITY
               ? ORV_TRUE
               : ORV_FALSE;
}

orv_status_t orv_logsift_lib_fs_client_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "fs client";
    return ORV_OK;
}

void orv_logsift_process_fs_client_op(const void *rec) { orv_fs_client_trace_print(rec); }

// A record shorter than the full size prints nothing and still returns ORV_OK; the size test
// protects the fixed-size copy in orv_fs_client_trace_print.
orv_status_t orv_logsift_lib_fs_client_detailed(const void *ptr, orv_uint32_t size)
{
    if (size >= kFsClientRecord)
        orv_logsift_process_fs_client_op(ptr);
    return ORV_OK;
}

} // namespace

void orv_fs_client_trace_print_objid_data(const orv_stor_obj_id_t *obj) { orv_logsift_printf(", obj_id=~I", obj); }

const char *orv_logsift_fs_client_msg_type_str(orv_uint32_t msg)
{
    // The lower bound is tested first because the unsigned subtraction would wrap for smaller
    // codes. Code 633 is entry 12, SHARE_REQ; 621 is a null entry and 635 is past the 14 entries,
    // so both give the fallback text.
    if (msg >= kLockFirst && msg - kLockFirst < kLockTypes && orv_logsift_fs_client_lock_types[msg - kLockFirst])
        return orv_logsift_fs_client_lock_types[msg - kLockFirst];
    return "(unknown type)";
}

// Returns the shared static buffer, so the text holds until the next call and must be printed or
// copied before then. The message code decides how the bits are read.
const char *orv_logsift_fs_client_unpack_lock_params(orv_uint32_t msg, orv_uint64_t packed_len)
{
    char *d = orv_logsift_fs_client_lock_desc;
    const size_t n = sizeof(orv_logsift_fs_client_lock_desc);
    // The append helper finds the end with strlen, so the text of the previous record must be cut
    // off here.
    d[0] = '\0';
    auto bit = [packed_len](int b) { return ((packed_len >> b) & 1) != 0; };
    switch (msg) {
    case ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_REQ:
    case ORV_FS_CLIENT_TRACE_MSG_LOCK__BYTE_REPL:
    case ORV_FS_CLIENT_TRACE_MSG_LOCK__GETLK_REQ:
    case ORV_FS_CLIENT_TRACE_MSG_LOCK__GETLK_REPL:
        // Bit 57 wins over bit 56, and with neither set the lock is shown as WRLCK. Bits 56 and 58
        // together give "RDLCK WAIT".
        orv_logsift_fs_client_append(d, n, bit(57) ? "UNLCK" : bit(56) ? "RDLCK" : "WRLCK");
        if (bit(58))
            orv_logsift_fs_client_append(d, n, " WAIT");
        if (bit(59))
            orv_logsift_fs_client_append(d, n, " EOF");
        if (bit(60))
            orv_logsift_fs_client_append(d, n, " OVFL");
        break;
    case ORV_FS_CLIENT_TRACE_MSG_LOCK__SHARE_REQ:
    case ORV_FS_CLIENT_TRACE_MSG_LOCK__SHARE_REPL: {
        // Bits 16 to 18 are the open modes and bits 0 to 2 the lock modes, in the same order, so
        // one table serves both loops. A value of 0x30001 gives "open_mode READ WRITE lock_mode
        // READ". With all six bits set the text has 55 characters and fits the 60-byte buffer.
        static const char *const modes[] = {" READ", " WRITE", " DELETE"};
        orv_logsift_fs_client_append(d, n, "open_mode");
        for (int i = 0; i < 3; i++)
            if (bit(16 + i))
                orv_logsift_fs_client_append(d, n, modes[i]);
        orv_logsift_fs_client_append(d, n, " lock_mode");
        for (int i = 0; i < 3; i++)
            if (bit(i))
                orv_logsift_fs_client_append(d, n, modes[i]);
        break;
    }
    default: orv_logsift_fs_client_append(d, n, "(unknown msg code)"); break;
    }
    return d;
}

void orv_fs_client_trace_print(const void *rec)
{
    orv_fs_client_trace_record_t r;
    // The copy gives an aligned record that can be changed below without touching the caller's
    // buffer. It reads the full struct size unconditionally, so the caller must have checked the
    // length.
    memcpy(&r, rec, sizeof(r));
    // A zero context id is replaced by the writer's pid, which has to happen before the header is
    // printed from this copy.
    if (r.hdr.ctxid == 0)
        r.hdr.ctxid = r.pid;
    const char *label = orv_fs_client_translate_type_to_label(r.type);
    orv_logsift_printf_header(&r, "FS_Client", label, ORV_LOGSIFT_CTX_OWN);
    if (r.type == ORV_FS_CLIENT_TRACE_TYPE__EXCEPTIONS) {
        orv_fs_client_trace_print_exception_event(&r);
        // The exception text already ends with a newline, so returning here avoids an empty line
        // after it.
        return;
    }
    orv_fs_client_trace_print_general_event(&r);
    orv_logsift_printf("\n");
}

// Fills in the caller's handler entry, which must not be null. The strings are literals and the
// callbacks plain functions, so nothing has to be released later.
orv_status_t orv_logsift_lib_fs_client_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "fs_client";
    h->module_ev_type = "ORV_TRACE_CODE_FS_CLIENT()";
    h->module_file_name = "utils/trace/orv_logsift_fs_client";
    h->event_type = ORV_TRACE_CODE_FS_CLIENT;
    h->start = orv_logsift_lib_fs_client_start;
    h->stop = orv_logsift_lib_fs_client_stop;
    h->version = orv_logsift_lib_fs_client_version;
    h->min = orv_logsift_lib_fs_client_min_size;
    h->size = orv_logsift_lib_fs_client_struct_size;
    h->validate = orv_logsift_lib_fs_client_validate;
    h->summary = orv_logsift_lib_fs_client_summary;
    h->detailed = orv_logsift_lib_fs_client_detailed;
    return ORV_OK;
}
