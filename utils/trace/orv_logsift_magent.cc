/*
 * Decoder of the management agent's records (type 54, "magent"): a
 * 32-byte head (record header, line, code) and optional fields that bits
 * of the header's event code and of `code` say are present, back to back
 * in a fixed order. One walk over those bits measures a record (sizing)
 * or copies and prints each field (printing); a copied field must lie
 * inside the record. Offsets are kept in 64 bits, so string lengths
 * cannot wrap a measured size back into range.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_identity_types.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kMagentHead = 32;
// The code word at 28 is the last of the head: 28 + 4 = 32, where the first optional field or
// length word starts.
constexpr size_t kMagentLine = 24, kCode = 28;
/* A record longer than this is no record (the framing's own limit). */
constexpr orv_uint64_t kMaxRecord = 1048576;

/* Bits of `code` naming the optional fields. */
enum : orv_uint32_t {
    // The low 18 bits hold the event number and the 14 flags fill bits 18 to 31. From the highest
    // flag to the lowest, they stand in the order in which the walk reads their fields.
    kEventMask = 0x3FFFF,
    kReqType = 0x80000000,
    kMagentStatus = 0x40000000,
    kMagentUniq1 = 0x20000000,
    kMagentUniq2 = 0x10000000,
    kString1 = 0x8000000,
    kString2 = 0x4000000,
    kIdentity = 0x2000000,
    kIdMgr = 0x1000000,
    kIdUid = 0x800000,
    kIdValue = 0x400000,
    kNetAddr = 0x200000,
    kNetAddrIpv4 = 0x100000,
    kMagentMgrId = 0x80000,
    kU32 = 0x40000,
};

// Indexed by event number less one, so the position of a name is part of the record format: 1 is
// TRACE_NOMEM and 45 is REQUEST_GET_ERR. A new name belongs at the end.
const char *const orv_logsift_magent_event_names[] = {
    "TRACE_NOMEM",
    "RPC_CALL",
    "RPC_REQUEST_GET_FAILED",
    "RPC_CALL_ERROR",
    "REQ_REPLY",
    "DB_LOAD_PROVIDER",
    "DB_LOAD_PROVIDER_VALUE",
    "NO_SUCH_EVENT",
    "MUST_WAIT",
    "REQ_FREE",
    "REQ",
    "EXTERNAL_REQ_ENABLE",
    "MAGENT_SHUTDOWN",
    "NO_SUCH_TRACKED_VALUE",
    "PROV_REGISTER_EVENT_CALL",
    "PROV_REGISTER_EVENT_DONE",
    "PROV_UNREGISTER_EVENT_CALL",
    "PROV_UNREGISTER_EVENT_DONE",
    "PROV_TRACK_VALUE_CALL",
    "PROV_TRACK_VALUE_DONE",
    "PROV_UNTRACK_VALUE_CALL",
    "PROV_UNTRACK_VALUE_DONE",
    "PROV_GET_TRACKED_VALUES_CALL",
    "PROV_GET_TRACKED_VALUES_DONE",
    "PROV_SET_VALUE_CALL",
    "PROV_SET_VALUE_DONE",
    "PROV_NOOP_CALL",
    "PROV_NOOP_DONE",
    "PROV_MACLIENT_NOTIFY_CALL",
    "PROV_MACLIENT_NOTIFY_DONE",
    "DB_REPLAY_PROVIDER_BEGIN",
    "REQ_DONE",
    "SET_VALUE",
    "PROV_ERR",
    "DB_PUT_PROVIDER",
    "DB_DEL_PROVIDER",
    "DB_PUT_TRACKED_VALUE",
    "DB_DEL_TRACKED_VALUE",
    "DB_PUT_REGISTERED_EVENT",
    "DB_DEL_REGISTERED_EVENT",
    "DB_LOAD_TRACKED_VALUE",
    "DB_LOAD_REGISTERED_EVENT",
    "REQ_ERR",
    "MALFORMED_STRING",
    "REQUEST_GET_ERR",
};
constexpr orv_uint32_t kMagentEvents = sizeof(orv_logsift_magent_event_names) / sizeof(char *);
// Catches a name added or dropped by mistake, but not two names that changed places.
static_assert(kMagentEvents == 45);

/* Request types 1 to 17 (0 has no name). */
const char *const orv_logsift_magent_req_names[] = {
    "REG_PROVIDER",
    "UNREG_PROVIDER",
    "NOTIFY",
    "GET_PROVIDER_LIST",
    "GET_VALUE_LIST",
    "REGISTER_EVENT",
    "UNREGISTER_EVENT",
    "REGISTER_EVENT_BY_GROUP",
    "UNREGISTER_EVENT_BY_GROUP",
    "TRACK_VALUE",
    "UNTRACK_VALUE",
    "GET_TRACKED_VALUE",
    "GET_TRACKED_VALUES",
    "SET_VALUE",
    "REGISTER_EVENT_FOR_GROUP",
    "UNREGISTER_EVENT_FOR_GROUP",
    "REG_PROVIDER_REPLAY",
};
constexpr orv_uint32_t kReqTypes = sizeof(orv_logsift_magent_req_names) / sizeof(char *);
// The walk uses this count as the highest request type it can name; a larger one is printed with a
// question mark.
static_assert(kReqTypes == 17);

// Reads up to byte 32 of the record, so callers compare the size with kMagentHead first.
orv_uint32_t orv_logsift_magent_code(const void *p) { return orv_logsift_get<orv_uint32_t>(p, kCode); }

orv_uint32_t orv_logsift_magent_bits(orv_uint32_t v, orv_uint32_t mask)
{
    // Counts how many of the mask's flags are set, which lets the check refuse flags that exclude
    // each other: a code with both kIdentity and kIdMgr gives 2.
    return (orv_uint32_t)__builtin_popcount(v & mask);
}

/* Reads one field at *offset (bounds-checked when copying; a null dest
 * only checks) and steps past it. */
orv_status_t _check_read(int line, orv_bool_t copy, const void *rec, orv_uint64_t *offset, orv_uint32_t size,
                         void *dest, orv_uint64_t len)
{
    // When only measuring, nothing is compared or copied and the offset may run past the record's
    // end. The caller then has to compare the result with the size.
    if (copy) {
        // The first test keeps the subtraction from wrapping, and no sum is formed that could
        // overflow. With size 40 and offset 36, a field of 8 bytes is refused because 8 > 4.
        if (*offset > size || len > size - *offset) {
            orv_logsift_error("logsift_magent: short check_read, hdr_buf_offset=~u size=~u len=~lu line=~u\n",
                              (orv_uint32_t)*offset, size, len, (orv_uint32_t)line);
            return ORV_E_INVAL;
        }
        if (dest != nullptr)
            memcpy(dest, static_cast<const char *>(rec) + *offset, (size_t)len);
    }
    *offset += len;
    return ORV_OK;
}
// A macro rather than a function, so that __LINE__ names the reading step that failed and not a
// line in _check_read.
#define orv_logsift_magent_read(copy, rec, off, size, dest, len)                                                    \
    _check_read(__LINE__, (copy), (rec), (off), (size), (dest), (len))

/* " truncated_early", " not_truncated" or nothing for a string of len. */
const char *orv_logsift_magent_suffix(const char *s, orv_uint32_t len)
{
    // Must come first: with a length of 0, len - 1 would wrap and the tests below would read
    // outside the buffer.
    if (len == 0)
        return "";
    // Looks at all bytes but the last, where the terminator belongs. For length 3, "ab" plus NUL
    // gives no suffix, 'a', NUL, 'b' gives truncated_early, and "abc" without a NUL gives
    // not_truncated.
    if (memchr(s, '\0', len - 1) != nullptr)
        return " truncated_early";
    return s[len - 1] != '\0' ? " not_truncated" : "";
}

/* A string's buffer, freed whatever ends the walk. */
struct orv_logsift_magent_string {
    // Null until a string is printed; free accepts null, so a walk that takes no buffer needs no
    // special case.
    char *text = nullptr;
    ~orv_logsift_magent_string() { free(text); }
};

/* Reads and (printing) prints a string of len bytes as field name. */
orv_status_t orv_logsift_magent_string_field(orv_bool_t print, const void *rec, orv_uint64_t *offset,
                                             orv_uint32_t size, orv_uint32_t len, const char *name,
                                             orv_logsift_magent_string *buf)
{
    /* a string that passes the record's end is refused before its
     * buffer is taken */
    if (!print || *offset > size || len > size - *offset)
        return orv_logsift_magent_read(print, rec, offset, size, nullptr, len);
    // The extra zeroed byte ends the text even if the record's string has no terminator, which the
    // %s below depends on. The length is widened before 1 is added, so the sum is not formed in 32
    // bits.
    buf->text = static_cast<char *>(calloc(1, (size_t)len + 1));
    if (buf->text == nullptr) {
        orv_logsift_error("logsift_magent: out of memory allocating ~u bytes for %s\n", len + 1, name);
        return ORV_E_NOMEM;
    }
    // Copying is fixed to true because the measuring case has already returned. The struct the
    // caller passed owns the buffer, so an early return here leaks nothing.
    orv_status_t st = orv_logsift_magent_read(ORV_TRUE, rec, offset, size, buf->text, len);
    if (st != ORV_OK)
        return st;
    // %s stops at the first NUL, so the suffix is what tells the reader that more bytes followed
    // it or that the terminator was absent.
    orv_logsift_printf(" (%s \"%s\"%s)", name, buf->text, orv_logsift_magent_suffix(buf->text, len));
    return ORV_OK;
}

} // namespace

const char *orv_logsift_magent_code_string(orv_uint32_t code, orv_bool_t *known)
{
    // Drops the flags: code 0x8000002 has kString1 set and is event 2, RPC_CALL, found at index 1.
    orv_uint32_t event = code & kEventMask;
    // Event 0 has to be excluded as well, since event - 1 would wrap to a huge index.
    if (event >= 1 && event <= kMagentEvents) {
        *known = ORV_TRUE;
        return orv_logsift_magent_event_names[event - 1];
    }
    *known = ORV_FALSE;
    // An unknown event is reported here, so callers need no message for that. They still get a
    // printable name, and known tells them not to rely on it.
    orv_logsift_error("logsift_magent: unknown trace code ~u at %s:%d\n", event, ORV_FILE_LINE);
    return "MAGENT_TRACE_UNKNOWN";
}

// Checks what the walk takes for granted: a full head, length words that match the string flags, a
// known event, and at most one form each of identity and address. It does not look at the fields
// themselves; validate does that by measuring.
orv_bool_t orv_logsift_lib_magent_validate_bits(const void *p, orv_uint32_t size)
{
    if (size < kMagentHead)
        return ORV_FALSE;
    orv_uint32_t ev = orv_logsift_get<orv_uint32_t>(p, 0), code = orv_logsift_magent_code(p);
    // Each string is announced twice: bits 0 and 1 of the event code stand for the length words,
    // bits 27 and 26 of the code for the strings. If they disagreed, a string would be walked with
    // length 0, or a length word would have no string.
    if ((ev & 1) != ((code >> 27) & 1) || ((ev >> 1) & 1) != ((code >> 26) & 1))
        return ORV_FALSE;
    orv_bool_t known = ORV_FALSE;
    orv_logsift_magent_code_string(code, &known);
    if (!known)
        return ORV_FALSE;
    orv_uint32_t ids = orv_logsift_magent_bits(code, kIdentity | kIdMgr | kIdUid | kIdValue);
    // The walk reads one identity form through an else-if chain. With two flags set it would skip
    // one, and each later field would be read from the wrong offset. No flag at all is accepted.
    if (ids > 1) {
        orv_logsift_error("logsift_magent: code 0x~08x specifies too many ID bits (~u)\n", code, ids);
        return ORV_FALSE;
    }
    orv_uint32_t addrs = orv_logsift_magent_bits(code, kNetAddr | kNetAddrIpv4);
    // The same rule for the two address forms, which also share one place in the walk.
    if (addrs > 1) {
        orv_logsift_error("logsift_magent: code 0x~08x specifies too many NETADDR bits (~u)\n", code, addrs);
        return ORV_FALSE;
    }
    return ORV_TRUE;
}

namespace {

/* The walk over a checked record: prints it (measured null) or measures
 * it into *measured. */
orv_status_t orv_logsift_magent_walk(const void *p, orv_uint32_t size, orv_uint64_t *measured)
{
    // One function serves both modes, so the measured size and the printed fields follow the same
    // order and widths. A field added here must pass through orv_logsift_magent_read in both
    // modes.
    orv_bool_t print = measured == nullptr ? ORV_TRUE : ORV_FALSE;
    orv_uint32_t ev = orv_logsift_get<orv_uint32_t>(p, 0), code = orv_logsift_magent_code(p);
    if (print) {
        orv_bool_t known = ORV_FALSE;
        // The result in known is not needed, as the caller has already checked the event.
        orv_logsift_printf_header(p, "MAGENT", orv_logsift_magent_code_string(code, &known), ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf("(line ~u)", orv_logsift_get<orv_uint32_t>(p, kMagentLine));
    }
    // Fields follow without padding. With event code bit 0, kString1, kU32 and a string of 5
    // bytes, the offset goes 32, 36, 41, 45, and 45 is the measured size.
    orv_uint64_t off = kMagentHead;
    // A length stays 0 if its word is absent.
    orv_uint32_t len1 = 0, len2 = 0;
    orv_status_t st = ORV_OK;
    /* the length words are copied in both modes */
    if ((ev & 1) != 0 && (st = orv_logsift_magent_read(ORV_TRUE, p, &off, size, &len1, 4)) != ORV_OK)
        return st;
    // The second length word sits at 36 behind the first, or at 32 if there is no first. Measuring
    // needs the real values to step over the strings, so even then a length word past the end of
    // the record is an error.
    if ((ev & 2) != 0 && (st = orv_logsift_magent_read(ORV_TRUE, p, &off, size, &len2, 4)) != ORV_OK)
        return st;
    if ((code & kReqType) != 0) {
        orv_uint32_t req = 0;
        // Stays 0 when measuring, since the read then only moves the offset; that is why the value
        // is used under print alone.
        if ((st = orv_logsift_magent_read(print, p, &off, size, &req, 4)) != ORV_OK)
            return st;
        if (print && req >= 1 && req <= kReqTypes) {
            orv_logsift_printf(" (req_type ~u(%s))", req, orv_logsift_magent_req_names[req - 1]);
        } else if (print) {
            // An unknown type does not end the walk: its width is known, so the fields after it
            // can still be found.
            orv_logsift_error("logsift_magent: unknown req_type ~u at %s:%d\n", req, ORV_FILE_LINE);
            orv_logsift_printf(" (req_type ~u(?))", req);
        }
    }
    if ((code & kMagentStatus) != 0) {
        orv_status_t status = 0;
        if ((st = orv_logsift_magent_read(print, p, &off, size, &status, 4)) != ORV_OK)
            return st;
        if (print)
            orv_logsift_printf(" (status ~E)", status);
    }
    // The order of the rows is the order in the record. Each field takes 8 bytes and differs only
    // in its flag and label.
    const struct {
        orv_uint32_t bit;
        const char *format;
    } uniqs[] = {{kMagentUniq1, " (uniq_1 0x~016lx)"}, {kMagentUniq2, " (uniq_2 0x~016lx)"}};
    for (const auto &u : uniqs) {
        if ((code & u.bit) == 0)
            continue;
        orv_uint64_t v = 0;
        if ((st = orv_logsift_magent_read(print, p, &off, size, &v, 8)) != ORV_OK)
            return st;
        if (print)
            orv_logsift_printf(u.format, v);
    }
    // Declared outside the conditions, so the buffers last until the function returns and are
    // freed on each path from here on, the error returns included.
    orv_logsift_magent_string s1, s2;
    if ((code & kString1) != 0 &&
        (st = orv_logsift_magent_string_field(print, p, &off, size, len1, "string_1", &s1)) != ORV_OK)
        return st;
    if ((code & kString2) != 0 &&
        (st = orv_logsift_magent_string_field(print, p, &off, size, len2, "string_2", &s2)) != ORV_OK)
        return st;
    if ((code & (kIdentity | kIdMgr | kIdUid | kIdValue)) != 0) {
        orv_identity_t id;
        // The short forms fill the type and one member of the union; zeroing keeps the rest
        // defined when ~i is handed the whole struct.
        memset(&id, 0, sizeof(id));
        if ((code & kIdentity) != 0) {
            // This form carries the complete struct, type included, so its size in the record is
            // tied to sizeof(orv_identity_t). The other forms carry a bare value of 8 or 4 bytes
            // and get their type from the flag.
            st = orv_logsift_magent_read(print, p, &off, size, &id, sizeof(id));
        } else if ((code & kIdMgr) != 0) {
            id.type = ORV_IDENTITY_TYPE_MGR_ID;
            st = orv_logsift_magent_read(print, p, &off, size, &id.u.mgr_id, 8);
        } else if ((code & kIdUid) != 0) {
            id.type = ORV_IDENTITY_TYPE_UID;
            st = orv_logsift_magent_read(print, p, &off, size, &id.u.uid, 4);
        } else {
            // Reached with kIdValue alone, as the outer condition leaves no other flag.
            id.type = ORV_IDENTITY_TYPE_UNKNOWN;
            st = orv_logsift_magent_read(print, p, &off, size, &id.u.unknown, 4);
        }
        if (st != ORV_OK)
            return st;
        if (print)
            orv_logsift_printf(" (identity ~i)", &id);
    }
    if ((code & (kNetAddr | kNetAddrIpv4)) != 0) {
        orv_net_addr_t addr;
        memset(&addr, 0, sizeof(addr));
        if ((code & kNetAddr) != 0) {
            // The full form is copied as it stands, so orv_net_addr_t must keep the layout found
            // in the records.
            st = orv_logsift_magent_read(print, p, &off, size, &addr, sizeof(addr));
        } else {
            /* 4 address bytes, the port and 2 bytes of padding */
            orv_uint8_t v4[8] = {};
            // All 8 bytes are consumed, padding included, or the next field would be read 2 bytes
            // too early. Address and port are then copied byte for byte, with no change of byte
            // order.
            st = orv_logsift_magent_read(print, p, &off, size, v4, sizeof(v4));
            addr.type = ORV_NET_ADDR_TYPE_IPV4;
            memcpy(&addr.u.ipv4.addr, v4, 4);
            memcpy(&addr.u.ipv4.port, v4 + 4, 2);
        }
        if (st != ORV_OK)
            return st;
        if (print)
            orv_logsift_printf(" (netaddr ~N)", &addr);
    }
    if ((code & kMagentMgrId) != 0) {
        orv_mgr_id_t mgr = 0;
        if ((st = orv_logsift_magent_read(print, p, &off, size, &mgr, 8)) != ORV_OK)
            return st;
        if (print)
            orv_logsift_printf(" (mgr_id ~M)", &mgr);
    }
    if ((code & kU32) != 0) {
        orv_uint32_t v = 0;
        if ((st = orv_logsift_magent_read(print, p, &off, size, &v, 4)) != ORV_OK)
            return st;
        if (print)
            orv_logsift_printf(" (u32_1 ~u)", v);
    }
    // The final offset is handed back even if it lies beyond size; it says how many bytes the
    // flags and lengths call for, not that the record holds them.
    if (print)
        orv_logsift_printf("\n");
    else
        *measured = off;
    return ORV_OK;
}

} // namespace

/* Prints the record (measured null) or measures it into *measured; a
 * record that fails the check measures 32. */
orv_status_t orv_logsift_lib_magent_detailed_internal(const void *p, orv_uint32_t size, orv_uint64_t *measured)
{
    // The walk runs only on a record that passed the bit check; it reads the head without testing
    // the size again.
    if (orv_logsift_lib_magent_validate_bits(p, size))
        return orv_logsift_magent_walk(p, size, measured);
    if (measured != nullptr) {
        *measured = kMagentHead;
        return ORV_OK;
    }
    // Reached when printing alone: a bad record is an error here, while the measuring mode has
    // returned ORV_OK with 32 above.
    orv_logsift_error("logsift_magent: invalid record at %s:%d\n", ORV_FILE_LINE);
    return ORV_E_INVAL;
}

namespace {

orv_status_t orv_logsift_lib_magent_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_magent_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_magent_version(void) { return nullptr; }

/* The head and the length words the event code says are there. */
orv_uint32_t orv_logsift_lib_magent_min_size(orv_uint32_t event_code)
{
    // An event code with both low bits set gives 32 + 4 + 4 = 40. The strings are not counted, as
    // their lengths are known only from the record.
    return kMagentHead + ((event_code & 1) != 0 ? 4 : 0) + ((event_code & 2) != 0 ? 4 : 0);
}

/* The measured size; 0 (refused) past the largest record or when the
 * length words cannot be read. */
orv_uint32_t orv_logsift_lib_magent_struct_size(const void *p, orv_uint32_t size)
{
    orv_uint64_t measured = 0;
    if (orv_logsift_lib_magent_detailed_internal(p, size, &measured) != ORV_OK)
        return 0;
    if (measured > kMaxRecord) {
        orv_logsift_warn("logsift_magent: measured size ~lu too large at ~F\n", measured);
        return 0;
    }
    // The limit above keeps the value well within 32 bits, so the cast loses nothing.
    return (orv_uint32_t)measured;
}

orv_bool_t orv_logsift_lib_magent_validate(const void *p, orv_uint32_t size)
{
    // Tested here as well because validate_bits refuses a short record without a message.
    if (size < kMagentHead) {
        orv_logsift_error("logsift_magent: record size ~u is less than the minimum size ~u\n", size, kMagentHead);
        return ORV_FALSE;
    }
    if (!orv_logsift_lib_magent_validate_bits(p, size))
        return ORV_FALSE;
    /* the fields must fit the framed record */
    orv_uint64_t measured = 0;
    // Calls the walk directly: the internal function would report a failed bit check as 32 bytes
    // and ORV_OK. A record longer than its fields is accepted. Once measured is within size, a
    // printing walk over the same record and size passes each of its bounds checks.
    if (orv_logsift_magent_walk(p, size, &measured) != ORV_OK || measured > size)
        return ORV_FALSE;
    return ORV_TRUE;
}

// Looks at the size and the event number alone; conflicting flags or fields that do not fit are
// left to validate.
orv_status_t orv_logsift_lib_magent_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    if (size < kMagentHead) {
        orv_logsift_error("logsift_magent: record size ~u is less than the minimum size ~u\n", size, kMagentHead);
        return ORV_E_INVAL;
    }
    orv_uint32_t code = orv_logsift_magent_code(p);
    orv_bool_t known = ORV_FALSE;
    // Set before the result is tested, so an unknown event still leaves a readable description
    // beside the error. The text is a literal and the summary does not own it.
    summary->description = orv_logsift_magent_code_string(code, &known);
    if (!known) {
        orv_logsift_error("logsift_magent: cannot process code 0x~x, record is invalid at %s:%d\n", code,
                          ORV_FILE_LINE);
        return ORV_E_INVAL;
    }
    return ORV_OK;
}

orv_status_t orv_logsift_lib_magent_detailed(const void *p, orv_uint32_t size)
{
    return orv_logsift_lib_magent_detailed_internal(p, size, nullptr);
}

} // namespace

// Fills in the names, the type code and the callbacks. The accumulate and print_stats members are
// not assigned, so they keep whatever the caller put there.
orv_status_t orv_logsift_lib_magent_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "magent";
    h->module_file_name = "utils/trace/orv_logsift_magent";
    h->module_ev_type = "ORV_TRACE_CODE_MAGENT()";
    h->event_type = ORV_TRACE_CODE_MAGENT;
    h->start = orv_logsift_lib_magent_start;
    h->stop = orv_logsift_lib_magent_stop;
    h->version = orv_logsift_lib_magent_version;
    h->min = orv_logsift_lib_magent_min_size;
    h->size = orv_logsift_lib_magent_struct_size;
    h->validate = orv_logsift_lib_magent_validate;
    h->summary = orv_logsift_lib_magent_summary;
    h->detailed = orv_logsift_lib_magent_detailed;
    return ORV_OK;
}
