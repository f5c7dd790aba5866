/*
 * Decoder of the generic client layer's call records (type 43, "clicall"):
 * kind 1 a call step, kind 2 a step with the protocol version, kind 3 a
 * status translation; all 56 bytes, each naming its client-call event.
 */
#include "utils/trace/orv_logsift_clicall.h"

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kHead = 24, kClicallRecord = 56;
constexpr size_t kClicallEvent = 24, kVers = 28, kUniq1 = 32, kUniq2 = 40, kStatus = 48, kLine = 52;
// Kind 3 lays other fields over bytes 40 to 51, where kinds 1 and 2 keep the second uniquifier and
// the status. The kind must be known before these offsets are used.
constexpr size_t kOldStatus = 40, kNewStatus = 44, kErrLine = 48;

enum : orv_uint32_t {
    ORV_LOGSIFT_CLICALL_SIMPLE = 1,
    ORV_LOGSIFT_CLICALL_VERS = 2,
    ORV_LOGSIFT_CLICALL_ERRTRANS = 3,
};

bool orv_logsift_clicall_kind_known(orv_uint32_t kind)
{
    return kind >= ORV_LOGSIFT_CLICALL_SIMPLE && kind <= ORV_LOGSIFT_CLICALL_ERRTRANS;
}

orv_status_t orv_logsift_lib_clicall_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_clicall_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_clicall_version(void) { return nullptr; }
// Smaller than the 56-byte record: 24 bytes hold the kind but not yet the client-call event.
orv_uint32_t orv_logsift_lib_clicall_min_size(orv_uint32_t) { return kHead; }

// Does not look at the size, so at least the four bytes of the event code must be readable. An
// unknown kind gives a warning and 0.
orv_uint32_t orv_logsift_lib_clicall_struct_size(const void *p, orv_uint32_t)
{
    orv_uint32_t kind = orv_logsift_rec_event(p);
    if (orv_logsift_clicall_kind_known(kind))
        return kClicallRecord;
    orv_logsift_warn("logsift_clicall: bad ev 0x~x at %s:%d\n", kind, ORV_FILE_LINE);
    return 0;
}

orv_bool_t orv_logsift_lib_clicall_validate(const void *p, orv_uint32_t size)
{
    // The size test guards the reads of both the kind and the event word.
    if (size < kClicallRecord || !orv_logsift_clicall_kind_known(orv_logsift_rec_event(p)))
        return ORV_FALSE;
    orv_bool_t known = ORV_FALSE;
    // For an unknown event this also raises an error, which is neither printed nor counted while
    // the streams are in the acquiring state.
    clicall_event_to_string(orv_logsift_get<orv_uint32_t>(p, kClicallEvent), &known);
    return known;
}

orv_status_t orv_logsift_lib_clicall_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    static const char *const names[] = {"clicall-unknown", "clicall-simple", "clicall-vers", "clicall-errtrans"};
    if (size < kHead) {
        summary->description = "clicall: trace record size error";
        return ORV_OK;
    }
    orv_uint32_t kind = orv_logsift_rec_event(p);
    // Known kinds 1 to 3 index the names directly; any other kind is mapped to slot 0.
    summary->description = names[orv_logsift_clicall_kind_known(kind) ? kind : 0];
    return ORV_OK;
}

// Zero counts as not set and prints nothing. The leading space lets the parts follow one another
// in any combination.
void orv_logsift_clicall_uniq(const char *label, orv_uint64_t v)
{
    if (v != 0)
        orv_logsift_printf(" (%s 0x~lx)", label, v);
}

orv_status_t orv_logsift_lib_clicall_detailed(const void *p, orv_uint32_t size)
{
    orv_uint32_t kind = orv_logsift_rec_event(p);
    // Tested before the size, so an unknown kind is reported even for a short record. The newline
    // goes out before the error, which keeps the output line whole.
    if (!orv_logsift_clicall_kind_known(kind)) {
        orv_logsift_printf_header(p, "CLICALL", "unknown record type", ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf(" ~u\n", kind);
        orv_logsift_error("logsift_clicall_detailed: bad ev 0x~x at ~F\n", kind);
        return ORV_E_INVAL;
    }
    /* the driver sized it 56; anything shorter is not read */
    if (size < kClicallRecord)
        return ORV_E_INVAL;
    orv_logsift_printf_header(p, "CLICALL",
                              clicall_event_to_string(orv_logsift_get<orv_uint32_t>(p, kClicallEvent), nullptr),
                              ORV_LOGSIFT_CTX_OWN);
    // Line and status are meaningful for kinds 1 and 2 only; the kind 3 branch reads its own
    // offsets and ignores both.
    orv_uint32_t line = orv_logsift_get<orv_uint32_t>(p, kLine);
    orv_status_t status = orv_logsift_get<orv_status_t>(p, kStatus);
    switch (kind) {
    case ORV_LOGSIFT_CLICALL_SIMPLE:
        orv_logsift_clicall_uniq("uniq1", orv_logsift_get<orv_uint64_t>(p, kUniq1));
        orv_logsift_clicall_uniq("uniq2", orv_logsift_get<orv_uint64_t>(p, kUniq2));
        if (line != 0)
            orv_logsift_printf(" (line ~u)", line);
        if (status != ORV_OK)
            orv_logsift_printf(" (status ~E)", status);
        break;
    case ORV_LOGSIFT_CLICALL_VERS:
        orv_logsift_clicall_uniq("uniq1", orv_logsift_get<orv_uint64_t>(p, kUniq1));
        orv_logsift_clicall_uniq("uniq2", orv_logsift_get<orv_uint64_t>(p, kUniq2));
        orv_logsift_printf(" (vers ~u)", orv_logsift_get<orv_uint32_t>(p, kVers));
        if (status != ORV_OK)
            orv_logsift_printf(" (line ~u) (status ~E)", line, status);
        break;
    // Kind 3, since the other values were turned away above.
    default:
        orv_logsift_clicall_uniq("uniq1", orv_logsift_get<orv_uint64_t>(p, kUniq1));
        orv_logsift_printf(" ~E -> ~E (line ~u)", orv_logsift_get<orv_status_t>(p, kOldStatus),
                           orv_logsift_get<orv_status_t>(p, kNewStatus), orv_logsift_get<orv_uint32_t>(p, kErrLine));
        break;
    }
    orv_logsift_printf("\n");
    return ORV_OK;
}

} // namespace

// Returns null for an unknown code. The codes must be in ascending order, with at least one entry,
// and the names must be in the same order, because the position found in one table indexes the
// other.
const char *orv_logsift_clicall_name_lookup(orv_uint32_t event)
{
    /* branch-free halving over the codes alone */
    const orv_uint32_t *t = orv_logsift_clicall_codes_sorted;
    const orv_uint32_t *base = t;
    orv_uint32_t n = ORV_LOGSIFT_CLICALL_CODES;
    // A match, if there is one, stays within the n entries from base. With codes 10, 20, 30, 40,
    // 50 and event 40, base moves to 30 (n 3), then to 40 (n 2), then stays as 50 is too large (n
    // 1).
    while (n > 1) {
        orv_uint32_t half = n / 2;
        base = base[half] <= event ? base + half : base;
        n -= half;
    }
    // The loop ends on some entry even without a match, for instance the first one when the event
    // is below all codes, so equality has to be checked here.
    return *base == event ? orv_logsift_clicall_names_sorted[base - t] : nullptr;
}

// Does not return null. known_p may be null; a caller that must tell a real name from the fallback
// text has to pass it.
const char *clicall_event_to_string(orv_uint32_t event, orv_bool_t *known_p)
{
    const char *name = orv_logsift_clicall_name_lookup(event);
    if (known_p != nullptr)
        *known_p = name != nullptr ? ORV_TRUE : ORV_FALSE;
    if (name != nullptr)
        return name;
    orv_logsift_error("unknown clicall event code 0x~x at ~F\n", event);
    return "unknown clicall event code";
}

// Leaves accumulate and print_stats as the caller set them.
orv_status_t orv_logsift_lib_clicall_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "clicall";
    h->module_ev_type = "ORV_TRACE_CODE_CLICALL()";
    h->module_file_name = "utils/trace/orv_logsift_clicall";
    h->event_type = ORV_TRACE_CODE_CLICALL;
    h->start = orv_logsift_lib_clicall_start;
    h->stop = orv_logsift_lib_clicall_stop;
    h->version = orv_logsift_lib_clicall_version;
    h->min = orv_logsift_lib_clicall_min_size;
    h->size = orv_logsift_lib_clicall_struct_size;
    h->validate = orv_logsift_lib_clicall_validate;
    h->summary = orv_logsift_lib_clicall_summary;
    h->detailed = orv_logsift_lib_clicall_detailed;
    return ORV_OK;
}
