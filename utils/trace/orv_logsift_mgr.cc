/*
 * Decoder of the manager runtime's records (type 4, "mgr"): heartbeats,
 * unit states and stop lists, system stop, configuration reloads and the
 * capability cache. The lock-manager decoder's table scheme: the format
 * number in the header's event field picks a row of exact size; the
 * manager event code after the header names the line.
 */
#include "common/orv_error.h"
#include "mgr/common/orv_mgr_trace.h"
#include "utils/trace/orv_logsift_lmm.h"
#include "utils/trace/orv_logsift_rows.h"

// The same row type as the lock-manager decoder, so that its lookup function can search this
// decoder's table.
typedef orv_logsift_lib_lmm_handler_t orv_logsift_lib_mgr_handler_t;

namespace {

// The shared row code works with one head size, so the manager's header struct has to match it
// exactly. The next line holds the heartbeat timeout, the largest row in the table with 64 bytes,
// to the shared maximum.
static_assert(sizeof(orv_mgr_tracerec_hdr_t) == ORV_LOGSIFT_ROWS_HEAD);
static_assert(sizeof(orv_mgr_tracerec_mgr_heartbeat_timeout_t) <= ORV_LOGSIFT_ROWS_MAX);

// Ends the line in both cases and shows the status only if it is not ORV_OK. A printer that calls
// this must not add a newline of its own.
void orv_logsift_mgr_status_end(orv_status_t status)
{
    if (status != ORV_OK)
        orv_logsift_printf(" (status ~E)\n", status);
    else
        orv_logsift_printf("\n");
}

const char *orv_logsift_mgr_state_name(orv_uint32_t state)
{
    static const char *const names[] = {"BOGUS", "CREATE", "RUN", "STOP", "DESTROY", "CREATE_FAIL", "PLACEHOLDER",
                                        "FREE"};
    // The state is unsigned, so one comparison covers values that were negative before the cast
    // too. State 2 gives RUN, while 8 or more gives "unknown" and not a read past the table.
    return state < sizeof(names) / sizeof(names[0]) ? names[state] : "unknown";
}

// Like the other printers, it casts the record without a check and relies on the table: the row's
// format number and exact size have to fit the struct used here.
orv_status_t orv_logsift_lib_mgr_output_mgr(const void *rec)
{
    auto *r = static_cast<const orv_mgr_tracerec_mgr_t *>(rec);
    // The id is passed by address, straight from the record, since ~M takes a pointer.
    orv_logsift_printf(" ~M", &r->mgr_id);
    orv_logsift_mgr_status_end(r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_mgr_output_time1_nostatus(const void *rec)
{
    // Formats named nostatus have no status to show, so their printers end the line themselves and
    // do not call orv_logsift_mgr_status_end.
    auto *r = static_cast<const orv_mgr_tracerec_time1_nostatus_t *>(rec);
    orv_logsift_printf(" (time1 ~T)\n", &r->time1);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_mgr_output_time2_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_mgr_tracerec_time2_nostatus_t *>(rec);
    orv_logsift_printf(" (time1 ~T) (time2 ~T)\n", &r->time1, &r->time2);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_mgr_output_time3_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_mgr_tracerec_time3_nostatus_t *>(rec);
    orv_logsift_printf(" (time1 ~T) (time2 ~T) (time3 ~T)\n", &r->time1, &r->time2, &r->time3);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_mgr_output_mgr_state_change(const void *rec)
{
    auto *r = static_cast<const orv_mgr_tracerec_mgr_state_change_t *>(rec);
    // Converted once to unsigned, for the ~u in the format and for the bounds test in the name
    // lookup.
    orv_uint32_t old_state = (orv_uint32_t)r->old_state, new_state = (orv_uint32_t)r->new_state;
    // Shows the number beside the name, so a state without a name can still be told apart from
    // others.
    orv_logsift_printf(" ~M old_state=~u(%s) new_state=~u(%s)", &r->mgr_id, old_state,
                       orv_logsift_mgr_state_name(old_state), new_state, orv_logsift_mgr_state_name(new_state));
    orv_logsift_mgr_status_end(r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_mgr_output_mgr_heartbeat_timeout(const void *rec)
{
    auto *r = static_cast<const orv_mgr_tracerec_mgr_heartbeat_timeout_t *>(rec);
    // Gives the three times of the timeout in one line, start, completion and current, with no
    // status.
    orv_logsift_printf(" ~M last_hb_start=~T last_hb_complete=~T cur_time=~T\n", &r->mgr_id, &r->last_hb_start,
                       &r->last_hb_complete, &r->cur_time);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_mgr_output_val1(const void *rec)
{
    // The variant with a status, 48 bytes in the table against 40 for the one without; the two
    // structs are not interchangeable.
    auto *r = static_cast<const orv_mgr_tracerec_val1_t *>(rec);
    orv_logsift_printf(" val1=~lu", r->val1);
    orv_logsift_mgr_status_end(r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_mgr_output_val1_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_mgr_tracerec_val1_nostatus_t *>(rec);
    orv_logsift_printf(" val1=~lu\n", r->val1);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_mgr_output_simple(const void *rec)
{
    // The status is all this format adds to the header, so on ORV_OK the output is a bare newline.
    orv_logsift_mgr_status_end(static_cast<const orv_mgr_tracerec_simple_t *>(rec)->status);
    return ORV_OK;
}

// The record is the 32-byte header alone, which leaves nothing to read here; the newline is still
// needed to finish the line.
orv_status_t orv_logsift_lib_mgr_output_simple_nostatus(const void *)
{
    orv_logsift_printf("\n");
    return ORV_OK;
}

/* Formats 1 to 10, then the end row the lookup never reaches. */
const orv_logsift_lib_mgr_handler_t orv_logsift_lib_mgr_handlers[] = {
    {ORV_MGR_TRACEREC_MGR, "mgr", 48, orv_logsift_lib_mgr_output_mgr},
    {ORV_MGR_TRACEREC_TIME1_NOSTATUS, "time1_nostatus", 40, orv_logsift_lib_mgr_output_time1_nostatus},
    {ORV_MGR_TRACEREC_TIME2_NOSTATUS, "time2_nostatus", 48, orv_logsift_lib_mgr_output_time2_nostatus},
    {ORV_MGR_TRACEREC_TIME3_NOSTATUS, "time3_nostatus", 56, orv_logsift_lib_mgr_output_time3_nostatus},
    {ORV_MGR_TRACEREC_MGR_STATE_CHANGE, "mgr_state_change", 56, orv_logsift_lib_mgr_output_mgr_state_change},
    {ORV_MGR_TRACEREC_MGR_HEARTBEAT_TIMEOUT, "mgr_heartbeat_timeout", 64,
     orv_logsift_lib_mgr_output_mgr_heartbeat_timeout},
    {ORV_MGR_TRACEREC_VAL1, "val1", 48, orv_logsift_lib_mgr_output_val1},
    {ORV_MGR_TRACEREC_VAL1_NOSTATUS, "val1_nostatus", 40, orv_logsift_lib_mgr_output_val1_nostatus},
    {ORV_MGR_TRACEREC_SIMPLE, "simple", 40, orv_logsift_lib_mgr_output_simple},
    {ORV_MGR_TRACEREC_HDR, "simple_nostatus", 32, orv_logsift_lib_mgr_output_simple_nostatus},
    {0, "", 0, nullptr},
};
// Leaves out the end row, whose printer is null. Adding a format means adding a row and raising
// this count, and the assertion below fails if only one of them is done.
constexpr orv_uint32_t kMgrRows = 10;
static_assert(sizeof(orv_logsift_lib_mgr_handlers) / sizeof(orv_logsift_lib_mgr_handlers[0]) == kMgrRows + 1);

// Codes are stored next to their names because they have wide gaps, such as 25 to 200 and 210 to
// 1000, which rules out a table indexed by code.
struct orv_logsift_mgr_ev_name {
    orv_uint32_t code;
    const char *name;
};
const orv_logsift_mgr_ev_name orv_logsift_mgr_ev_names[] = {
    {1, "HEARTBEAT_INIT"},
    {2, "HEARTBEAT_ACTIVITY_STOP_BEGIN"},
    {3, "HEARTBEAT_ACTIVITY_STOP_END"},
    {4, "HEARTBEAT_TIMEOUT_FAIL"},
    {5, "HEARTBEAT_GRACE_FAIL"},
    {6, "HEARTBEAT_GRACE_FAIL_DISABLED"},
    {7, "HEARTBEAT_FAILURE"},
    {8, "HEARTBEAT_FAILURE_DISABLED"},
    {9, "HEARTBEAT_ENQUEUE_TIMEOUT"},
    {10, "HEARTBEAT_CHECK_LAGGED"},
    {11, "HEARTBEAT_TIMEOUT_PROC"},
    {12, "HEARTBEAT_TIMEOUT_PROC_RETRY"},
    {13, "HEARTBEAT_HEARTBEAT"},
    {14, "HEARTBEAT_HEARTBEAT_ISSUE"},
    {15, "HEARTBEAT_HEARTBEAT_RESULT"},
    {16, "HEARTBEAT_GRACE_START"},
    {17, "HEARTBEAT_CONFIGDB_RPC_START"},
    {18, "HEARTBEAT_RPC_STOP"},
    {19, "HEARTBEAT_CONFIG_RELOAD"},
    {20, "HEARTBEAT_CONFIG_RELOAD_DONE"},
    {21, "HEARTBEAT_CHECK_SKEWED"},
    {22, "HEARTBEAT_CANCEL_TIMEOUT"},
    {23, "HEARTBEAT_EXECUTE_ACTION"},
    {24, "HEARTBEAT_RESULT_DONE"},
    {25, "HEARTBEAT_ENQUEUE_TIMEOUT_RETRY"},
    {200, "UNIT_STATE_CHANGE"},
    {201, "UNIT_FIRE_PRE_STOP_LIST_BEGIN"},
    {202, "UNIT_FIRE_PRE_STOP_LIST_END"},
    {203, "UNIT_FIRE_STOP_LIST_BEGIN"},
    {204, "UNIT_FIRE_STOP_LIST_END"},
    {205, "UNIT_FIRE_POST_STOP_LIST_BEGIN"},
    {206, "UNIT_FIRE_POST_STOP_LIST_END"},
    {207, "UNIT_FIRE_SHUTDOWN_LIST_BEGIN"},
    {208, "UNIT_FIRE_SHUTDOWN_LIST_END"},
    {209, "UNIT_SHUTDOWN_LIST_EMPTY"},
    {210, "UNIT_RPC_BULK_REVALIDATE"},
    {1000, "SYSTEM_STOP"},
    {1100, "CONFIG_RELOAD_START"},
    {1101, "CONFIG_RELOAD_BEGIN"},
    {1102, "CONFIG_RELOAD_END"},
    {1103, "CONFIG_RELOAD_COMPLETE"},
    {1104, "CONFIG_RELOAD_RESET"},
    {1200, "CAP_CACHE_ENT_GET_BEGIN"},
    {1201, "CAP_CACHE_ENT_GET_ENT_END"},
    {1202, "CAP_CACHE_ENT_GET_LINE_END"},
    {1206, "CAP_CACHE_ENT_RELEASE"},
    {1226, "SET_LAST_CMD_SERIAL"},
};
// Must be changed together with the list. The groups add up as 25 heartbeat, 11 unit, 1 system
// stop, 5 reload, 4 capability cache and 1 serial entry.
static_assert(sizeof(orv_logsift_mgr_ev_names) / sizeof(orv_logsift_mgr_ev_names[0]) == 47);

const char *orv_logsift_mgr_event_name(orv_uint32_t code)
{
    // A linear search, so the order of the entries does not affect the result; if a code appeared
    // twice, the first entry would win.
    for (const orv_logsift_mgr_ev_name &e : orv_logsift_mgr_ev_names)
        if (e.code == code)
            return e.name;
    // Null marks a code without a name. It is not printable text, so whoever calls this has to
    // test for it.
    return nullptr;
}

// Binds the shared lookup to this table and its row count, giving the shared row code a function
// that needs the format number alone.
const orv_logsift_lib_mgr_handler_t *orv_logsift_mgr_row(orv_uint32_t format)
{
    return orv_logsift_lib_lmm_handler_find(orv_logsift_lib_mgr_handlers, kMgrRows, format);
}

void orv_logsift_mgr_line(orv_uint32_t line)
{
    if (line != 0)
        orv_logsift_printf("(line ~u)", line);
}

// Ties this decoder to the shared row code: the labels, then the callbacks for row, event name and
// line. The values are matched by position, so their order must follow the struct. The size,
// validate, summary and detailed functions below all pass this one object.
const orv_logsift_rows_decoder_t<orv_logsift_lib_mgr_handler_t> orv_logsift_mgr_decoder = {
    "logsift_mgr", "MGR", "MGR_TRACE_UNKNOWN", orv_logsift_mgr_row, orv_logsift_mgr_event_name, orv_logsift_mgr_line,
};

orv_status_t orv_logsift_lib_mgr_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_mgr_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_mgr_version(void) { return nullptr; }
// The same for every event code, since the header comes first in each format; the exact size comes
// from the row.
orv_uint32_t orv_logsift_lib_mgr_min_size(orv_uint32_t) { return ORV_LOGSIFT_ROWS_HEAD; }

// Leaves the work to the shared row code, which gets the row through the decoder's lookup, so a
// new format needs a table row and a printer but no change here.
orv_uint32_t orv_logsift_lib_mgr_struct_size(const void *p, orv_uint32_t size)
{
    return orv_logsift_rows_size(orv_logsift_mgr_decoder, p, size);
}

/* The manager event code is not looked at. */
orv_bool_t orv_logsift_lib_mgr_validate(const void *p, orv_uint32_t size)
{
    return orv_logsift_rows_validate(orv_logsift_mgr_decoder, p, size);
}

orv_status_t orv_logsift_lib_mgr_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    return orv_logsift_rows_summary(orv_logsift_mgr_decoder, summary, p, size);
}

orv_status_t orv_logsift_lib_mgr_detailed(const void *p, orv_uint32_t size)
{
    return orv_logsift_rows_detailed(orv_logsift_mgr_decoder, p, size);
}

} // namespace

// Sets the names, the type code and the callbacks in the caller's entry. The accumulate and
// print_stats members are not touched, so their values are up to the caller.
orv_status_t orv_logsift_lib_mgr_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "mgr";
    h->module_file_name = "utils/trace/orv_logsift_mgr";
    h->module_ev_type = "ORV_TRACE_CODE_MGR()";
    h->event_type = ORV_TRACE_CODE_MGR;
    h->start = orv_logsift_lib_mgr_start;
    h->stop = orv_logsift_lib_mgr_stop;
    h->version = orv_logsift_lib_mgr_version;
    h->min = orv_logsift_lib_mgr_min_size;
    h->size = orv_logsift_lib_mgr_struct_size;
    h->validate = orv_logsift_lib_mgr_validate;
    h->summary = orv_logsift_lib_mgr_summary;
    h->detailed = orv_logsift_lib_mgr_detailed;
    return ORV_OK;
}
