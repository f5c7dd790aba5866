/*
 * Decoder of the realm-manager bind cache's records (type 39,
 * "bindcache"): one line per request step, in one of ten forms by event.
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "net/orv_net_addr.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_small.h"

namespace {

// Checks fixed-size records and turns the event number in the low 16 bits of the code into a
// padded name and a form letter, which picks the text printed after the shared request fields. The
// register function hands out the callbacks; validate and detailed test the size and then pass the
// record to two public functions that take no size and rely on their caller for it. No state is
// kept between records. A new event needs a name, a form letter and a higher kEvents together,
// since one number indexes both tables.
constexpr orv_uint32_t kRecord = 104;
// Highest event number. Both tables have kEvents + 1 slots so that the number indexes them
// directly; the range tests keep slot 0 out of use.
constexpr orv_uint32_t kEvents = 39;
/* field offsets of the 104-byte record */
constexpr size_t kReq = 24, kReqIndex = 32, kReqFlags = 36, kReqState = 40, kMgrId = 48, kBinding = 56, kAddr = 64,
                 kBindHint = 96;

/* The names, padded as the line shows them (index: event). */
const char *const orv_logsift_bindcache_names[kEvents + 1] = {
    nullptr,
    "FETCH_REALM       ",
    "FETCH_REALM_WAIT  ",
    "FETCH_MGR         ",
    "FETCH_MGR_WAIT    ",
    "FETCH_BINDING     ",
    "FETCH_BINDING_WAIT",
    "BIND_CB           ",
    "DEPRECATE         ",
    "CLOSE             ",
    "IPS_CLOSE_CB      ",
    "SWEEP             ",
    "SWEEP_DEP         ",
    "BIND_TIMEOUT      ",
    "NEW_REQ           ",
    "TERM_REQ          ",
    "COMPLETE          ",
    "FETCH_REALM_BIND  ",
    "REALM_GET_REPSET  ",
    "REALM_GOT_REPSET  ",
    "FETCH_REALM_DONE  ",
    "NUKE_MGR_HTE      ",
    "IPS_BIND_RETURN  ",
    "IPS_BIND_CB       ",
    "IPS_BIND_CB_LATE  ",
    "BIND_CB_LATE      ",
    "BIND_TIMEOUT_LOADE ",
    "GOT_MGR           ",
    "EVAL_STATE        ",
    "REALM_BIND_CB     ",
    "BIND_CB_BINDING   ",
    "IPS_BIND_CB_BINDING ",
    "FAST_PATH         ",
    "TERM_REQ_NO_RESP  ",
    "IPS_LOGOUT        ",
    "IPS_LOGOUT_DONE    ",
    "IPS_LOGOUT_SHUTDOWN",
    "IPS_LOGOUT_P2      ",
    "IPS_LOGOUT_P2_TO   ",
    "IPS_LOGOUT_P2_DELAY",
};

/* What follows the common beginning, by form. */
enum orv_logsift_bindcache_form : char {
    A = 'A', B = 'B', C = 'C', D = 'D', E = 'E', F = 'F', G = 'G', H = 'H', I = 'I', J = 'J',
};
// Indexed by event like the names: event 5 (FETCH_BINDING) gives A, event 7 (BIND_CB) gives C,
// event 32 (FAST_PATH) gives J. A letter left out would still compile and would shift the later
// events to another form.
const char orv_logsift_bindcache_forms[kEvents + 1] = {
    D, D, D, D, D, A, B, C, B, B, B, D, D, B, E, F, B, D, D, F,
    F, D, F, C, G, G, G, F, H, F, I, I, J, D, B, B, B, B, B, B,
};

orv_status_t orv_logsift_lib_bindcache_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_bindcache_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_bindcache_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_bindcache_min_size(orv_uint32_t) { return kRecord; }
// Reads no bytes, so it can run on a candidate of any length. It answers 104 even when fewer bytes
// are there; the length test is left to validate.
orv_uint32_t orv_logsift_lib_bindcache_struct_size(const void *, orv_uint32_t) { return kRecord; }

orv_bool_t orv_logsift_lib_bindcache_validate(const void *p, orv_uint32_t size)
{
    // The length comes first, so that a short candidate is refused before its code is read.
    return size >= kRecord && orv_logsift_validate_bindcache_op(p) ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_logsift_lib_bindcache_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "bindcache";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_bindcache_detailed(const void *p, orv_uint32_t size)
{
    // The formatter reads fields up to byte 100 without a test of its own. A shorter record prints
    // nothing and still returns ORV_OK.
    if (size >= kRecord)
        orv_logsift_process_bindcache_op(p);
    return ORV_OK;
}

} // namespace

orv_bool_t orv_logsift_validate_bindcache_op(const void *rec)
{
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(rec, 0);
    orv_uint32_t event = code & 0xFFFF;
    // Type and number must both fit: event 0 and events from 40 up are refused.
    return orv_trace_event_type(code) == ORV_TRACE_CODE_BINDCACHE && event >= 1 && event <= kEvents ? ORV_TRUE
                                                                                                  : ORV_FALSE;
}

orv_uint32_t orv_logsift_bindcache_get_size(const void *) { return kRecord; }

// Builds one output line from several calls; the last one brings the newline. The caller must
// supply 104 readable bytes.
void orv_logsift_process_bindcache_op(const void *rec)
{
    orv_uint32_t event = orv_logsift_rec_event(rec);
    const char *name = "(unknown bindcache trace code)";
    // D is also the fallback form, so a record with an unknown event still gets its fields printed
    // after the error.
    char form = D;
    if (event >= 1 && event <= kEvents) {
        name = orv_logsift_bindcache_names[event];
        form = orv_logsift_bindcache_forms[event];
    } else {
        orv_logsift_error("unknown bindcache trace code 0x~x at ~F\n", event);
    }
    orv_logsift_printf_header(rec, "BINDCACHE", name, ORV_LOGSIFT_CTX_OWN);
    orv_uint64_t mgr = orv_logsift_get<orv_uint64_t>(rec, kMgrId);
    orv_uint32_t binding = orv_logsift_get<orv_uint32_t>(rec, kBinding);
    int hint = (int)orv_logsift_get<orv_uint32_t>(rec, kBindHint);
    orv_net_addr_t addr;
    // Copied out because the record may be unaligned, while ~N is given a pointer to an address
    // object.
    __builtin_memcpy(&addr, static_cast<const char *>(rec) + kAddr, sizeof(addr));
    // J shows no request fields, so it has to leave before the common beginning is printed.
    if (form == J) {
        orv_logsift_printf("mgr ~M binding hte 0x~08x hint ~d\n", &mgr, binding, hint);
        return;
    }
    orv_logsift_printf("req 0x~lx req index 0x~08x req state 0x~08x req flags 0x~08x mgr ~M",
                       orv_logsift_get<orv_uint64_t>(rec, kReq), orv_logsift_get<orv_uint32_t>(rec, kReqIndex),
                       orv_logsift_get<orv_uint32_t>(rec, kReqState), orv_logsift_get<orv_uint32_t>(rec, kReqFlags),
                       &mgr);
    switch (form) {
    case A: orv_logsift_printf(" addr ~N binding hte 0x~08x hint ~d\n", &addr, binding, hint); break;
    case B: orv_logsift_printf(" binding hte 0x~08x hint ~d\n", binding, hint); break;
    case C: orv_logsift_printf(" addr ~N rc ~E hint ~d\n", &addr, (orv_status_t)binding, hint); break;
    case E: orv_logsift_printf(" cb 0x~08x hint ~d\n", binding, hint); break;
    case F: orv_logsift_printf(" rc ~E hint ~d\n", (orv_status_t)binding, hint); break;
    case G: orv_logsift_printf(" binding hte flags 0x~08x hint ~d\n", binding, hint); break;
    case H: orv_logsift_printf(" req ptr 0x~08x hint ~d\n", binding, hint); break;
    case I: orv_logsift_printf(" addr ~N binding 0x~08x hint ~d\n", &addr, binding, hint); break;
    default: orv_logsift_printf(" binding 0x~08x hint ~d\n", binding, hint); break;
    }
}

// Leaves accumulate and print_stats as the caller set them.
orv_status_t orv_logsift_lib_bindcache_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "bindcache";
    h->module_ev_type = "ORV_TRACE_CODE_BINDCACHE()";
    h->module_file_name = "utils/trace/orv_logsift_bindcache";
    h->event_type = ORV_TRACE_CODE_BINDCACHE;
    h->start = orv_logsift_lib_bindcache_start;
    h->stop = orv_logsift_lib_bindcache_stop;
    h->version = orv_logsift_lib_bindcache_version;
    h->min = orv_logsift_lib_bindcache_min_size;
    h->size = orv_logsift_lib_bindcache_struct_size;
    h->validate = orv_logsift_lib_bindcache_validate;
    h->summary = orv_logsift_lib_bindcache_summary;
    h->detailed = orv_logsift_lib_bindcache_detailed;
    return ORV_OK;
}
