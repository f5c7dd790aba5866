/*
 * Decoder of the lock manager's records (type 45, "lmm"): a 48-byte head
 * whose format number picks one of fifteen rows of exact size, the event
 * named from the lock manager's 72 trace codes, and one printer per
 * format. Records are printed in place; the decoder keeps no state but
 * the mode letters' buffer.
 */
#include "utils/trace/orv_logsift_lmm.h"

#include <stdio.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"

namespace {

// Turns lock manager trace records into text lines, through hooks that the register function at
// the end stores in a handler. The size, validate, summary and detailed hooks each make sure that
// the 48-byte head is present, then pick a row of the handler table by the format number in the
// head. The detailed hook prints the head and event name, and calls the row's printer only if the
// record has exactly the row's size. That check is what lets the printers read fixed offsets
// without testing the length themselves. Event names come from a sorted table by binary search.
struct orv_logsift_lmm_ev_name {
    // The search key: codes must be unique and ascending, because the lookup compares nothing
    // else.
    orv_uint32_t code;
    const char *name;
};

/* Sorted by code: found by halving. */
const orv_logsift_lmm_ev_name orv_logsift_lmm_ev_names[] = {
    {1, "CLIENT_ID_REC__CREATE"}, {2, "CLIENT_ID_REC__DESTROY"}, {3, "CLIENT_ID_REC__COMPARE"},
    {4, "CLIENT_ID_REC__EXAMINE"}, {5, "CLIENT_ID_REC__EXPIRED"}, {6, "CLIENT_ID_REC__RENEWED"},
    {100, "SHARE_LOCK_REC__CREATE"}, {101, "SHARE_LOCK_REC__DESTROY"}, {102, "SHARE_LOCK_REC__EXAMINE"},
    {103, "SHARE_LOCK_REC__COMPARE"}, {200, "REQUEST_CLIENT_ID__RECEIVED"}, {201, "REQUEST_CLIENT_ID__COMPLETE"},
    {300, "SHARE_LOCK__RECEIVED"}, {301, "SHARE_LOCK__COMPLETE"}, {302, "SHARE_LOCK__EXCEED_LIMIT"},
    {303, "SHARE_LOCK__WRONG_FLAG"}, {304, "SHARE_LOCK__CONFLICT"}, {305, "OPLOCK__CONFLICT"},
    {400, "UNLOCK__RECEIVED"}, {401, "UNLOCK__COMPLETE"}, {402, "UNLOCK__NOT_FOUND"}, {403, "UNLOCK__NO_OPLOCK"},
    {404, "UNLOCK__CLEAN_OPLOCK"}, {500, "UNLOCK_ALL__RECEIVED"}, {501, "UNLOCK_ALL__COMPLETE"},
    {600, "LEASE_RENEW__RECEIVED"}, {601, "LEASE_RENEW__COMPLETE"}, {1000, "BYTE_LOCK__RECEIVED"},
    {1001, "BYTE_LOCK__COMPLETE"}, {1002, "BYTE_LOCK__WRONG_FLAG"}, {1003, "BYTE_LOCK__EXCEED_LIMIT"},
    {1004, "BYTE_LOCK__NO_MEM"}, {1005, "NOTIFY_ROCK__INIT"}, {1006, "NOTIFY_ROCK__BULK_SEND"},
    {1007, "NOTIFY_ROCK__CALLBACK"}, {1008, "NOTIFY_ROCK__NOTIFY_FAIL"}, {1009, "GRACE_PERIOD_EVENT"},
    {1100, "BYTE_LOCK_QUERY__RECEIVED"}, {1101, "BYTE_LOCK_QUERY__COMPLETE"},
    {1200, "BYTE_BATCH_TRYLOCK__RECEIVED"}, {1201, "BYTE_BATCH_TRYLOCK__COMPLETE"},
    {1300, "LIST_LOCK_REC__RECEIVED"}, {1301, "LIST_LOCK_REC__COMPLETE"}, {1400, "BYTE_LOCK_REC__CREATE"},
    {1401, "BYTE_LOCK_REC__DESTROY"}, {1402, "BYTE_LOCK_REC__EXAMINE"}, {1403, "BYTE_LOCK_REC__COMPARE"},
    {1404, "BYTE_LOCK_REC__SETLOCK"}, {1405, "BYTE_LOCK_REC__FOUNDBLOCK"}, {1406, "BYTE_LOCK_REC__PENDING"},
    {1407, "BYTE_LOCK_REC__INSERT"}, {1408, "BYTE_LOCK_REC__DELETE"}, {1409, "BYTE_LOCK_REC__CLEARLOCK"},
    {1410, "BYTE_LOCK_REC__OVCASE"}, {1411, "BYTE_LOCK_REC__FUNCTION"}, {1412, "BYTE_LOCK_REC__PENDING_UNLOCK"},
    {1500, "CLIENTID_LOG__OPEN"}, {1501, "CLIENTID_LOG_HASH__INSERT"}, {1502, "CLIENTID_LOG_HASH__DELETE"},
    {1503, "CLIENTID_LOG__REMOVE"}, {1504, "CLIENTID_LOG__REMOVE_STALE"}, {1505, "CLIENTID_LOG__RECOVER"},
    {1506, "CLIENTID_LOG__WRITE_START"}, {1507, "CLIENTID_LOG__WRITE_DONE"}, {1508, "DIRTY_LOG__OPEN"},
    {1509, "DIRTY_LOG__REPLACE_START"}, {1510, "DIRTY_LOG__REPLACE_DONE"}, {1511, "DIRTY_LOG__RECOVER"},
    {1512, "CLIENTID_LOG__WRITE_PEND"}, {1513, "CLIENTID_LOG_HASH__LOOKUP"}, {1600, "RECOVERY_COMPLETE__RECEIVED"},
    {1601, "RECOVERY_COMPLETE__COMPLETE"},
};
// This checks the number of entries but not their order. A code inserted in the wrong place still
// compiles, and the binary search may then miss it or its neighbours.
static_assert(sizeof(orv_logsift_lmm_ev_names) / sizeof(orv_logsift_lmm_ev_names[0]) == 72);

// The code named DIRTY_LOG__REPLACE_START in the table above. The format 12 printer compares
// against it, so the two must change together.
constexpr orv_uint32_t kDirtyReplaceStart = 1509;

// Records store an index into this array, so a text's position is part of the record format: index
// 10 is "LM starts grace period". Inserting or reordering entries would give existing records the
// wrong text; new ones belong at the end. Entries 9 and 12 stop in mid-phrase, and the formats
// that carry a value add it after a colon.
const char *const orv_lmm_trace_encoded_strings[] = {
    "cannot find the file object",
    "no blocked lock found",
    "callback starts",
    "worker starts",
    "orv_rpc_bulk_deliver() bulk_res.status is not ORV_SUCCESS",
    "orv_rpc_bulk_deliver() return ORV_ERR_IN_PROGRESS",
    "orv_rpc_bulk_deliver() failed, notify list restored",
    "create rpc items",
    "orv_lmm_byte_lock_pending_notify__worker() callback completed with notify items in list",
    "orv_lmm_byte_lock_pending_notify__worker() notify failed to",
    "LM starts grace period",
    "LM ends grace period",
    "LM extends grace period. Total grace period extended to ",
    "LM extends grace period for last time",
    "create log",
    "open log",
    "close log",
    "delete log",
    "start recovery",
    "done recovery",
    "final verify",
    "final reset",
    "write log",
    "bad state",
    "already logged",
    "not in hash table",
};
// Doubles as the bound for indexes read from records, so it has to be derived from the array
// itself.
constexpr orv_uint32_t kEncodedStrings = sizeof(orv_lmm_trace_encoded_strings) / sizeof(char *);
static_assert(kEncodedStrings == 26);

// Has its own parentheses and trailing space, because it replaces the whole "(text) " group that a
// printer would otherwise build.
const char kNoSuchString[] = "(no such predefined string) ";

// The offset counts bytes from the start of the record, head included. Nothing is checked here:
// the caller must already know that the record reaches at least four bytes past it.
orv_uint32_t lmm_u32(const void *rec, size_t at) { return orv_logsift_get<orv_uint32_t>(rec, at); }
orv_uint64_t u64(const void *rec, size_t at) { return orv_logsift_get<orv_uint64_t>(rec, at); }

// The status is the first word after the 48-byte head, so a record checked only for its head is
// too short for this call. The smallest row with a printer is 56 bytes, which covers it.
orv_status_t orv_logsift_lmm_status(const void *rec) { return (orv_status_t)lmm_u32(rec, ORV_LOGSIFT_LMM_STATUS); }

// Takes 16 bytes from the given offset. At offset 56 they end at 72, exactly the size of the
// format 9 and format 11 rows.
void orv_logsift_lmm_client_id(const void *rec, size_t at)
{
    orv_logsift_printf(" (client id: [~lu,~lu])", u64(rec, at), u64(rec, at + 8));
}

/* Prints the status, then for an index at 52 out of range the text that
 * stands for the whole predefined part; the predefined text, or none. */
const char *orv_logsift_lmm_encoded(const void *rec)
{
    orv_logsift_lib_lmm_output_status(orv_logsift_lmm_status(rec));
    // Read as unsigned, so a stored -1 becomes 4294967295 and fails the single upper bound test
    // below.
    orv_uint32_t i = lmm_u32(rec, 52);
    if (i < kEncodedStrings)
        return orv_lmm_trace_encoded_strings[i];
    orv_logsift_printf("%s", kNoSuchString);
    // Null tells the caller to leave out its own text group; the caller still has to end the line.
    return nullptr;
}

// The row is 128 bytes, but only the status, the client id at 72 to 87 and the two words after it
// are shown.
orv_status_t orv_logsift_lib_lmm_output_client_id_rec(const void *rec)
{
    orv_logsift_lib_lmm_output_status(orv_logsift_lmm_status(rec));
    orv_logsift_lmm_client_id(rec, 72);
    orv_logsift_printf(" (lease: ~u seconds)", lmm_u32(rec, 88));
    orv_logsift_printf(" (expire_time: ~u seconds)\n", lmm_u32(rec, 92));
    return ORV_OK;
}

// The fields are printed in reading order, not in stored order: the handle at 72 comes after the
// modes at 60 and 64. The owner is four 64-bit words, the first pair in decimal and the second in
// hex.
orv_status_t orv_logsift_lib_lmm_output_share_lock_rec(const void *rec)
{
    orv_logsift_lib_lmm_output_status(orv_logsift_lmm_status(rec));
    orv_logsift_printf(" (lock owner:  [~lu,~lu]-[~lx,~lx])", u64(rec, 80), u64(rec, 88), u64(rec, 96),
                       u64(rec, 104));
    orv_logsift_lib_lmm_output_flag(lmm_u32(rec, 56));
    orv_logsift_printf(" (open mode: %s)", orv_lm_o_mode_to_string(lmm_u32(rec, 60)));
    // The two modes need separate print calls. Values above 7 are formatted into one shared
    // buffer, so a single call given modes 9 and 12 would show the same text for both.
    orv_logsift_printf(" (share mode:  %s)", orv_lm_l_mode_to_string(lmm_u32(rec, 64)));
    orv_logsift_printf(" (handle: ~lu)", u64(rec, 72));
    orv_logsift_printf(" (hash_node: 0x~lx)\n", u64(rec, 128));
    return ORV_OK;
}

// The last field read starts at 168 and ends at 176, exactly the row's size, so the row cannot
// shrink without changing this printer.
orv_status_t orv_logsift_lib_lmm_output_byte_lock_rec(const void *rec)
{
    orv_logsift_lib_lmm_output_status(orv_logsift_lmm_status(rec));
    orv_logsift_printf(" (lock owner: [~lu,~lu]-[~lx,~lx])", u64(rec, 88), u64(rec, 96), u64(rec, 104),
                       u64(rec, 112));
    orv_logsift_printf(" (handle: ~lu)", u64(rec, 80));
    orv_uint32_t flag = lmm_u32(rec, 56);
    orv_logsift_lib_lmm_output_flag(flag);
    // Keeps bits 24 and 25 of the flag word and moves them to bits 4 and 5, so the possible values
    // are 0, 16, 32 and 48, not 0 to 3. A flag of 0x2000000 gives 32 and prints as "0x20:WRLK])".
    orv_uint32_t kind = (flag & 0x3000000u) >> 20;
    orv_logsift_printf(" (lock: [~lu, ~lu, 0x%lx", u64(rec, 64), u64(rec, 72), (unsigned long)kind);
    /* both kind bits have no name and no closing text */
    if (kind == 0)
        orv_logsift_printf(":NONE])");
    else if (kind == 16)
        orv_logsift_printf(":RDLK])");
    else if (kind == 32)
        orv_logsift_printf(":WRLK])");
    // Shown as signed, so a count that has dropped below zero is visible as a negative number.
    orv_logsift_printf(" (ref_count: %d)", (int)lmm_u32(rec, 120));
    orv_logsift_printf(" (hash_node: 0x~lx)", u64(rec, 136));
    orv_logsift_printf(" (rec pt: 0x~lx)\n", u64(rec, 168));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_lmm_output_string(const void *rec)
{
    orv_logsift_lib_lmm_output_status(orv_logsift_lmm_status(rec));
    /* the text's last byte stands for its end: at most 159 characters */
    char s[160];
    // The text fills bytes 52 to 211 of a 216-byte record. It is copied because the record is
    // const and the terminator has to be written somewhere; without one, a text that fills the
    // field would be read past its end.
    memcpy(s, static_cast<const char *>(rec) + 52, sizeof(s));
    s[sizeof(s) - 1] = '\0';
    // The text is passed as an argument and not as the format, so a percent sign or tilde inside
    // it is printed as it stands.
    orv_logsift_printf("(%s) \n", s);
    return ORV_OK;
}

// With an index out of range the line still appears, holding the status and the replacement text.
orv_status_t orv_logsift_lib_lmm_output_encoded_string(const void *rec)
{
    if (const char *s = orv_logsift_lmm_encoded(rec))
        orv_logsift_printf("(%s) ", s);
    orv_logsift_printf("\n");
    return ORV_OK;
}

// Index 11 with 5 at offset 56 prints "(LM ends grace period: 5) ". The number is part of the text
// group, so an unknown index drops it as well.
orv_status_t orv_logsift_lib_lmm_output_encoded_string_one_int(const void *rec)
{
    if (const char *s = orv_logsift_lmm_encoded(rec))
        orv_logsift_printf("(%s: ~d) ", s, (int)lmm_u32(rec, 56));
    orv_logsift_printf("\n");
    return ORV_OK;
}

orv_status_t orv_logsift_lib_lmm_output_encoded_string_netaddr(const void *rec)
{
    /* the address bytes in stored order, each 0-255 */
    const auto *a = static_cast<const orv_uint8_t *>(rec) + 56;
    // The address bytes and the 32-bit port are widened because ~lu is given 64-bit arguments
    // throughout this code; variable arguments are not converted to fit the format.
    if (const char *s = orv_logsift_lmm_encoded(rec))
        orv_logsift_printf("(%s: ~lu.~lu.~lu.~lu:~lu) ", s, (orv_uint64_t)a[0], (orv_uint64_t)a[1], (orv_uint64_t)a[2],
                           (orv_uint64_t)a[3], (orv_uint64_t)lmm_u32(rec, 60));
    orv_logsift_printf("\n");
    return ORV_OK;
}

orv_status_t orv_logsift_lib_lmm_output_encoded_string_client_id(const void *rec)
{
    if (const char *s = orv_logsift_lmm_encoded(rec))
        orv_logsift_printf("(%s) ", s);
    // Outside the test on purpose of the layout: the client id is printed even when the index is
    // unknown, unlike the values of formats 7, 8 and 14.
    orv_logsift_lmm_client_id(rec, 56);
    orv_logsift_printf("\n");
    return ORV_OK;
}

// The client id is at the same offset as in format 11, but there is no text index here and bytes
// 52 to 55 are not read.
orv_status_t orv_logsift_lib_lmm_output_client_id(const void *rec)
{
    orv_logsift_lib_lmm_output_status(orv_logsift_lmm_status(rec));
    orv_logsift_lmm_client_id(rec, 56);
    orv_logsift_printf("\n");
    return ORV_OK;
}

orv_status_t orv_logsift_lib_lmm_output_client_id_node(const void *rec)
{
    orv_logsift_lib_lmm_output_status(orv_logsift_lmm_status(rec));
    // The id starts at 64 here and not at 56 as in format 9, so the two printers cannot stand in
    // for each other.
    orv_logsift_lmm_client_id(rec, 64);
    orv_logsift_printf(" (ref_count: %d)", (int)lmm_u32(rec, 80));
    orv_logsift_printf(" (rec_tag : 0x~lx)\n", u64(rec, 88));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_lmm_output_encoded_string_dirty_log(const void *rec)
{
    if (const char *s = orv_logsift_lmm_encoded(rec))
        orv_logsift_printf("(%s) ", s);
    // Printed whether or not the index was known, so the generation is not lost with the text.
    orv_logsift_printf(" (was_dirty generation: [%d,~lu])\n", (int)lmm_u32(rec, 60), u64(rec, 64));
    return ORV_OK;
}

// For event 1509 the word at 48 is a count, so 3 prints as " (outstanding locks 3)" and not as an
// error code. A count of 0 is printed too, while a status of 0 prints nothing.
orv_status_t orv_logsift_lib_lmm_output_dirty_log(const void *rec)
{
    /* the replace's start counts the outstanding locks in the status */
    if (orv_logsift_rec_event(rec) == kDirtyReplaceStart)
        orv_logsift_printf(" (outstanding locks %d)", (int)lmm_u32(rec, ORV_LOGSIFT_LMM_STATUS));
    else
        orv_logsift_lib_lmm_output_status(orv_logsift_lmm_status(rec));
    orv_logsift_printf(" (was_dirty generation: [~d,~lu])\n", (int)lmm_u32(rec, 60), u64(rec, 64));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_lmm_output_encoded_string_netaddr_ipv6(const void *rec)
{
    if (const char *s = orv_logsift_lmm_encoded(rec)) {
        // The ~N format is given a pointer to a full address structure, so one is assembled here
        // from the record's separate fields. It only has to live until the print call returns.
        orv_net_addr_t addr;
        // Clears the members that the record does not supply, which would otherwise hold whatever
        // was on the stack.
        memset(&addr, 0, sizeof(addr));
        addr.type = ORV_NET_ADDR_TYPE_IPV6;
        memcpy(addr.u.ipv6.addr.addr, static_cast<const char *>(rec) + 56, 16);
        addr.u.ipv6.scope_id = lmm_u32(rec, 72);
        // The port is only 16 bits wide here, at 76 and 77, whereas the IPv4 format reads 32 bits.
        // Address, scope and port are handed on as stored, with no byte swapping in this printer.
        addr.u.ipv6.port = orv_logsift_get<orv_uint16_t>(rec, 76);
        orv_logsift_printf("(%s: ~N) ", s, &addr);
    }
    orv_logsift_printf("\n");
    return ORV_OK;
}

/* Row 0 first, then the rest in this order. */
const orv_logsift_lib_lmm_handler_t orv_logsift_lib_lmm_handlers[] = {
    {0, "lmm bogus type", 0, nullptr},
    {1, "lmm_client_id_rec", 128, orv_logsift_lib_lmm_output_client_id_rec},
    {2, "lmm_share_lock_rec", 152, orv_logsift_lib_lmm_output_share_lock_rec},
    {4, "lmm_byte_lock_rec", 176, orv_logsift_lib_lmm_output_byte_lock_rec},
    {3, "all lmm rpc args/res", 1240, orv_logsift_lib_lmm_output_rpc_calls},
    {5, "arbitrary strings", 216, orv_logsift_lib_lmm_output_string},
    {6, "predefined strings", 56, orv_logsift_lib_lmm_output_encoded_string},
    {7, "predefined strings plus one unsigned integer", 64, orv_logsift_lib_lmm_output_encoded_string_one_int},
    {8, "predefined strings plus IPv4 address", 64, orv_logsift_lib_lmm_output_encoded_string_netaddr},
    {11, "predefined string plus lmm_client_id", 72, orv_logsift_lib_lmm_output_encoded_string_client_id},
    {9, "lmm_client_id", 72, orv_logsift_lib_lmm_output_client_id},
    {10, "lmm_client_id_node", 136, orv_logsift_lib_lmm_output_client_id_node},
    {13, "predefined string plus dirty log rec", 72, orv_logsift_lib_lmm_output_encoded_string_dirty_log},
    {12, "dirty log rec", 72, orv_logsift_lib_lmm_output_dirty_log},
    {14, "predefined strings plus IPv6 address", 80, orv_logsift_lib_lmm_output_encoded_string_netaddr_ipv6},
};
constexpr orv_uint32_t kRows = sizeof(orv_logsift_lib_lmm_handlers) / sizeof(orv_logsift_lib_lmm_handlers[0]);
static_assert(kRows == 15);

// The caller must have checked that the head is present, since the format is read at offset 24.
// Rows are matched by their type and never by position: format 4 stands before 3 and 11 before 9,
// so indexing the table by format would pick wrong rows. A format such as 15 gives null.
const orv_logsift_lib_lmm_handler_t *orv_logsift_lmm_row(const void *p)
{
    return orv_logsift_lib_lmm_handler_find(orv_logsift_lib_lmm_handlers, kRows, lmm_u32(p, ORV_LOGSIFT_LMM_FORMAT));
}

// The tables are constants, so there is nothing to set up before the first record or to release
// after the last.
orv_status_t orv_logsift_lib_lmm_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_lmm_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_lmm_version(void) { return nullptr; }
// The argument is ignored: the minimum is the same for every format, and it is enough to read the
// format number and source line.
orv_uint32_t orv_logsift_lib_lmm_min_size(orv_uint32_t) { return ORV_LOGSIFT_LMM_HEAD; }

/* Only the head is read: the framing then needs the row's size. */
orv_uint32_t orv_logsift_lib_lmm_struct_size(const void *p, orv_uint32_t size)
{
    // Must come before the row lookup, which would otherwise read the format beyond a short
    // record.
    if (size < ORV_LOGSIFT_LMM_HEAD) {
        orv_logsift_error("logsift_lmm: bad record size ~u at ~F\n", size);
        return 0;
    }
    const orv_logsift_lib_lmm_handler_t *row = orv_logsift_lmm_row(p);
    if (row == nullptr) {
        orv_logsift_warn("logsift_lmm: no handler for type ~u, record is invalid at %s:%d\n",
                         lmm_u32(p, ORV_LOGSIFT_LMM_FORMAT), ORV_FILE_LINE);
        // Zero stands for "no usable size". Format 0 returns the same value from its own row, but
        // without a message.
        return 0;
    }
    return row->size;
}

// Checks the head, the format and the event code, but not the exact size, which is compared only
// when the record is printed.
orv_bool_t orv_logsift_lib_lmm_validate(const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_LMM_HEAD || orv_logsift_lmm_row(p) == nullptr)
        return ORV_FALSE;
    orv_bool_t known = ORV_FALSE;
    // Only the known flag matters here, so the name is dropped, and validate_only keeps an unknown
    // code from being reported.
    orv_logsift_lib_lmm_trace_ev_string(orv_logsift_rec_event(p), ORV_TRUE, &known);
    return known;
}

orv_status_t orv_logsift_lib_lmm_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_LMM_HEAD) {
        orv_logsift_error("logsift_lmm: bad record size ~u at ~F\n", size);
        return ORV_E_INVAL;
    }
    const orv_logsift_lib_lmm_handler_t *row = orv_logsift_lmm_row(p);
    if (row == nullptr) {
        orv_logsift_error("logsift_lmm: no handler for type ~u, record is invalid at %s:%d\n",
                          lmm_u32(p, ORV_LOGSIFT_LMM_FORMAT), ORV_FILE_LINE);
        return ORV_E_INVAL;
    }
    // Points at a string literal of the table, so it stays valid for the whole run and must not be
    // freed. On the failure paths above the summary is left untouched.
    summary->description = row->summary_description;
    return ORV_OK;
}

// Prints in a fixed order: head, raw event code if it has no name, source line if not 0, then the
// body. The result is the printer's status, so an unknown event code alone does not make the call
// fail.
orv_status_t orv_logsift_lib_lmm_detailed(const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_LMM_HEAD) {
        orv_logsift_error("logsift_lmm: bad record size ~u at ~F\n", size);
        return ORV_E_INVAL;
    }
    const orv_logsift_lib_lmm_handler_t *row = orv_logsift_lmm_row(p);
    if (row == nullptr) {
        orv_logsift_error("logsift_lmm: no handler for type ~u, record is invalid at %s:%d\n",
                          lmm_u32(p, ORV_LOGSIFT_LMM_FORMAT), ORV_FILE_LINE);
        return ORV_E_INVAL;
    }
    orv_uint32_t event = orv_logsift_rec_event(p);
    orv_bool_t known = ORV_FALSE;
    const char *name = orv_logsift_lib_lmm_trace_ev_string(event, ORV_FALSE, &known);
    // Comes before the size test, so a record of the wrong size is still identified by its head
    // and event name.
    orv_logsift_printf_header(p, "LMM", name, ORV_LOGSIFT_CTX_OWN);
    if (!known)
        orv_logsift_printf(" (event_code 0x~x)", event);
    orv_uint32_t line = lmm_u32(p, ORV_LOGSIFT_LMM_LINE);
    if (line != 0)
        orv_logsift_printf(" (line ~u)", line);
    /* format 0's row is 0 bytes: its printer is never reached */
    if (size != row->size || row->output == nullptr) {
        // Ends the line that the header began, as no printer will run to do so. A format 1 record
        // of 120 bytes ends up here, because its row asks for 128.
        orv_logsift_printf(" size_mismatch size=~u hndlr->size=~u\n", size, row->size);
        return ORV_E_INVAL;
    }
    // Reached only with an exact size and a printer present; each printer's fixed offsets rely on
    // both.
    orv_status_t st = row->output(p);
    if (!known)
        orv_logsift_error("LMM: unknown trace code 0x~x\n", event);
    if (st != ORV_OK)
        orv_logsift_error("LMM: trace code 0x~x handler %s rc ~E\n", event, row->summary_description, st);
    return st;
}

/* The mode letters' buffer: logsift decodes on one thread. */
char orv_lm_mode_buf[16];

const char *orv_lm_mode_to_string(orv_uint32_t mode)
{
    // Indexed by the mode value, with 1 for R, 2 for W and 4 for D: mode 5 is 4 + 1 and gives
    // "RD". The order of the letters therefore cannot change.
    static const char *const letters[] = {"N", "R", "W", "RW", "D", "RD", "WD", "RWD"};
    if (mode < sizeof(letters) / sizeof(letters[0]))
        return letters[mode];
    // The longest result is "0x" with eight digits and the terminator, 11 bytes, so it fits the
    // 16-byte buffer.
    snprintf(orv_lm_mode_buf, sizeof(orv_lm_mode_buf), "0x%x", mode);
    return orv_lm_mode_buf;
}

} // namespace

// A row whose type repeats an earlier one is never reached. With n of 0 the result is null, as for
// a type that is not found.
const orv_logsift_lib_lmm_handler_t *orv_logsift_lib_lmm_handler_find(const orv_logsift_lib_lmm_handler_t *rows,
                                                                      orv_uint32_t n, orv_uint32_t type)
{
    for (orv_uint32_t i = 0; i < n; i++)
        if (rows[i].type == type)
            return &rows[i];
    return nullptr;
}

// Finds the first entry whose code is not below the event, then tests it for equality. For 305 the
// range narrows from 0..72 to index 17, which matches. For 306 it ends at index 18, whose code is
// 400, so the event is unknown.
const char *orv_logsift_lib_lmm_trace_ev_string(orv_uint32_t event, orv_bool_t validate_only, orv_bool_t *known)
{
    // The range is half-open: hi is one past the last candidate and may equal the entry count.
    size_t lo = 0, hi = sizeof(orv_logsift_lmm_ev_names) / sizeof(orv_logsift_lmm_ev_names[0]);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (orv_logsift_lmm_ev_names[mid].code < event)
            lo = mid + 1;
        else
            hi = mid;
    }
    // An event above 1601 leaves lo at 72, one past the table, so the bound has to be tested
    // before the entry is read.
    if (lo < sizeof(orv_logsift_lmm_ev_names) / sizeof(orv_logsift_lmm_ev_names[0]) &&
        orv_logsift_lmm_ev_names[lo].code == event) {
        *known = ORV_TRUE;
        return orv_logsift_lmm_ev_names[lo].name;
    }
    *known = ORV_FALSE;
    if (!validate_only)
        orv_logsift_error("logsift_lmm: unknown trace code ~u at ~F\n", event);
    // Never null, so callers can print the result without looking at the known flag.
    return "LMM_TRACE_UNKNOWN";
}

const char *orv_lm_o_mode_to_string(orv_uint32_t mode) { return orv_lm_mode_to_string(mode); }
const char *orv_lm_l_mode_to_string(orv_uint32_t mode) { return orv_lm_mode_to_string(mode); }

// A flag of 0x21 prints " (flag: 0x21 MAND LOCK)". Bits without a name show only in the hex value;
// among them are the two lock kind bits, which the byte lock printer decodes itself.
void orv_logsift_lib_lmm_output_flag(orv_uint32_t flag)
{
    static const struct {
        orv_uint32_t bit;
        const char *name;
    } names[] = {
        {0x1, "MAND"},   {0x2, "CIFS"},   {0x4, "RWOP"},   {0x10, "TRYL"}, {0x20, "LOCK"},          {0x40, "UNLK"},
        {0x80, "RECV"},  {0x100, "GATE"}, {0x200, "NOID"}, {0x400, "ENDL"}, {0x40000000, "OPLK"},
    };
    orv_logsift_printf(" (flag: 0x%lx", (unsigned long)flag);
    for (const auto &n : names)
        if ((flag & n.bit) != 0)
            orv_logsift_printf(" %s", n.name);
    orv_logsift_printf(")");
}

// Success prints nothing, so a missing status group in a line means that the status was ORV_OK.
void orv_logsift_lib_lmm_output_status(orv_status_t status)
{
    if (status != ORV_OK)
        orv_logsift_printf(" (status ~E)", status);
}

// The caller owns the handler and must pass a valid one, as it is written without a test. The
// strings are literals and need no release.
orv_status_t orv_logsift_lib_lmm_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "lmm";
    h->module_file_name = "utils/trace/orv_logsift_lmm";
    h->module_ev_type = "ORV_TRACE_CODE_LMM()";
    h->event_type = ORV_TRACE_CODE_LMM;
    // The hooks have internal linkage, so other source files can reach them only through the
    // pointers stored here.
    h->start = orv_logsift_lib_lmm_start;
    h->stop = orv_logsift_lib_lmm_stop;
    h->version = orv_logsift_lib_lmm_version;
    h->min = orv_logsift_lib_lmm_min_size;
    h->size = orv_logsift_lib_lmm_struct_size;
    h->validate = orv_logsift_lib_lmm_validate;
    h->summary = orv_logsift_lib_lmm_summary;
    h->detailed = orv_logsift_lib_lmm_detailed;
    return ORV_OK;
}
