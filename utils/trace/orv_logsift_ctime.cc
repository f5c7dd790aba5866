/*
 * Decoder of the cycle-time marks (type 18, "cycle_time"): the start and
 * end of timed sections, each with the time since the previous mark of
 * the run, named for the socket, RPC and storage-access modules.
 */
#include <stdio.h>

#include "common/orv_error.h"
#include "common/orv_time.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_rpc.h"
#include "utils/trace/orv_logsift_sam.h"
#include "utils/trace/orv_logsift_small.h"

namespace {

constexpr orv_uint32_t kCtimeRecord = 40;
constexpr size_t kTime = 4, kThreadId = 24, kFlags = 32;
constexpr orv_uint32_t kLabelSize = 64;

/* The time of the previous mark of the run (zero: none yet). */
orv_timespec_t orv_logsift_prev_time;

struct orv_logsift_mod_name_t {
    orv_uint32_t mod_id;
    const char *name;
};
const orv_logsift_mod_name_t orv_logsift_mod_names[] = {
    {1, "sock"},      {2, "rpc"},     {4, "smm"},      {5, "pmm"},        {7, "sec"},
    {9, "ips"},       {10, "ips_debug"}, {11, "mgr_db"}, {13, "db_pr"},   {14, "com_pr"},
    {16, "net_pr"},   {18, "rpc"},    {21, "rm_client"}, {27, "rpc"},     {28, "mgr_log"},
    {33, "sec_wbd"},  {34, "rpc"},    {39, "iopath"},  {40, "sam"},       {41, "fs_client"},
    {42, "cifs"},     {43, "db"},     {46, "rmm"},     {53, "id_module"}, {54, "kernel txn_log"},
};

/* The delta since the previous mark: whole part, three digits of
 * fraction and unit. */
struct orv_logsift_ctime_delta {
    orv_uint32_t whole = 0;
    char fraction[4] = "000";
    const char *unit = "s";
};

orv_logsift_ctime_delta orv_logsift_ctime_since_prev(const orv_timespec_t *now)
{
    orv_logsift_ctime_delta d;
    if (orv_logsift_prev_time.ts_sec != 0 || orv_logsift_prev_time.ts_nsec != 0) {
        orv_timespec_t t = *now;
        orv_timespec_sub_nowrap(&t, &orv_logsift_prev_time);
        double x = (double)t.ts_sec * 1000000.0 + (double)(t.ts_nsec / 1000);
        d.unit = "us";
        if (x > 1000) {
            x /= 1000;
            d.unit = "ms";
            if (x > 1000) {
                x /= 1000;
                d.unit = "s";
            }
        }
        d.whole = (orv_uint32_t)x;
        snprintf(d.fraction, sizeof(d.fraction), "%03u", (unsigned)((x - (double)d.whole) * 1000) % 1000);
    }
    orv_logsift_prev_time = *now;
    return d;
}

/* The event's name of a named module's elapsed-time code, or none. */
const char *orv_logsift_ctime_event_name(orv_uint32_t module, orv_uint32_t code)
{
    orv_bool_t known;
    switch (module) {
    case 1: return orv_logsift_etime_sock_ecode_to_name(code, &known);
    case 2: return orv_logsift_etime_rpc_ecode_to_name(code);
    case 40: return orv_logsift_etime_sam_ecode_to_name(code);
    default: return nullptr;
    }
}

orv_status_t orv_logsift_lib_cycle_time_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_cycle_time_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_cycle_time_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_cycle_time_min_size(orv_uint32_t) { return kCtimeRecord; }
orv_uint32_t orv_logsift_lib_cycle_time_struct_size(const void *, orv_uint32_t) { return kCtimeRecord; }

orv_bool_t orv_logsift_lib_cycle_time_validate(const void *p, orv_uint32_t size)
{
    return size >= kCtimeRecord && orv_logsift_validate_header(static_cast<const orv_trace_rec_header_t *>(p))
               ? ORV_TRUE
               : ORV_FALSE;
}

orv_status_t orv_logsift_lib_cycle_time_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "ctime";
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_cycle_time_detailed(const void *rec, orv_uint32_t size)
{
    if (size < kCtimeRecord)
        return ORV_OK;
    orv_timespec_t now = orv_logsift_get<orv_timespec_t>(rec, kTime);
    if (now.ts_nsec >= 1000000000) {
        orv_logsift_error("\nprocess_ctime: skipping trace rec with invalid timespec ~T\n", &now);
        return ORV_OK;
    }
    orv_logsift_ctime_delta d = orv_logsift_ctime_since_prev(&now);
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(rec, 0);
    orv_uint32_t module = (code >> 16) & 0xFF, event = code & 0xFFFF;
    orv_uint32_t etime_code = orv_trace_event_code(ORV_TRACE_CODE_ETIME, module, event);
    const char *mark = (orv_logsift_get<orv_uint32_t>(rec, kFlags) & 1) != 0 ? "start" : "end";
    orv_uint64_t thread = orv_logsift_get<orv_uint64_t>(rec, kThreadId);
    if (module == 1 || module == 2 || module == 40) {
        const char *mod_name = orv_logsift_ecode_mod_name_lookup(module);
        const char *ev_name = orv_logsift_ctime_event_name(module, etime_code);
        if (mod_name != nullptr && ev_name != nullptr) {
            orv_logsift_printf_header(rec, mod_name, ev_name, ORV_LOGSIFT_CTX_OWN);
            orv_logsift_printf("~-20lu ~10u.%-8s %-3s %-6s\n", thread, d.whole, d.fraction, d.unit, mark);
            return ORV_OK;
        }
    }
    char label[kLabelSize];
    const char *text = label;
    if (snprintf(label, sizeof(label), "Code-%u:%u", module, event) >= (int)sizeof(label)) {
        orv_logsift_error("buffer overflow for Code-~u:~u at ~F\n", module, event);
        text = "<buffer-overflow-for-code>";
    }
    orv_logsift_printf_header(rec, "CTIME", text, ORV_LOGSIFT_CTX_OWN);
    orv_logsift_printf("~-20lu %-10u.%-5s %-3s %-6s\n", thread, d.whole, d.fraction, d.unit, mark);
    return ORV_OK;
}

const char *orv_logsift_ecode_mod_name_lookup(orv_uint32_t mod_id)
{
    for (const orv_logsift_mod_name_t &m : orv_logsift_mod_names)
        if (m.mod_id == mod_id)
            return m.name;
    return nullptr;
}

orv_status_t orv_logsift_lib_cycle_time_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "cycle_time";
    h->module_ev_type = "ORV_TRACE_CODE_CTIME()";
    h->module_file_name = "utils/trace/orv_logsift_ctime";
    h->event_type = ORV_TRACE_CODE_CTIME;
    h->start = orv_logsift_lib_cycle_time_start;
    h->stop = orv_logsift_lib_cycle_time_stop;
    h->version = orv_logsift_lib_cycle_time_version;
    h->min = orv_logsift_lib_cycle_time_min_size;
    h->size = orv_logsift_lib_cycle_time_struct_size;
    h->validate = orv_logsift_lib_cycle_time_validate;
    h->summary = orv_logsift_lib_cycle_time_summary;
    h->detailed = orv_logsift_lib_cycle_time_detailed;
    return ORV_OK;
}
