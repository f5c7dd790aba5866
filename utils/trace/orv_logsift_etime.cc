/*
 * Decoder of elapsed-time records (type 1, "etime"): nothing per record
 * (one "name,s.nnnnnnnnn" line each with --etime-detailed); per event the
 * count and the total, smallest and largest duration, printed as one
 * table at the end of the run.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_rpc.h"
#include "utils/trace/orv_logsift_sam.h"
#include "utils/trace/orv_logsift_stat_table.h"

namespace {

// Sums up durations per event in a hash table that lives from the start hook to the stop hook. The
// detailed hook does the accounting, one record at a time, and the print hook walks the table
// after the run. Rows are made on first sight of an event and named from the socket layer or
// storage access where those apply. The functions reach the rest of logsift only through the
// handler that orv_logsift_lib_etime_register fills in.
constexpr orv_uint32_t kEtimeRecord = 32;
constexpr size_t kElapsed = 24;

orv_logsift_stat_table_t orv_logsift_ht;
// Records handed to the detailed hook, including those it then rejects. It only decides whether a
// table is printed at all; the figures come from the rows' own counts.
int orv_logsift_etime_count;

// Strict order by seconds, then nanoseconds: 1.900000000 is less than 2.100000000 although its
// nanosecond part is larger. Both values must have nanoseconds below one second.
bool orv_logsift_etime_less(const orv_timespec_t &a, const orv_timespec_t &b)
{
    return a.ts_sec != b.ts_sec ? a.ts_sec < b.ts_sec : a.ts_nsec < b.ts_nsec;
}

/* The socket layer's name of module 1's codes; storage access names none. */
const char *orv_logsift_etime_name(orv_uint32_t code)
{
    // The module is the third byte of the code: 0x280007 shifted right by 16 and masked gives
    // 0x28, which is 40.
    orv_uint32_t module = (code >> 16) & 0xFF;
    if (orv_trace_event_type(code) == ORV_TRACE_CODE_ETIME && module == 1) {
        // The flag is required by the call but not used; whatever name comes back is taken.
        orv_bool_t known;
        return orv_logsift_etime_sock_ecode_to_name(code, &known);
    }
    if (module == 40)
        return orv_logsift_etime_sam_ecode_to_name(code);
    // Null tells orv_logsift_stat_table_add that there is no name for this event.
    return nullptr;
}

orv_status_t orv_logsift_lib_etime_start(void)
{
    orv_logsift_etime_count = 0;
    orv_bool_t table_failed;
    if (orv_logsift_stat_table_start(&orv_logsift_ht, "&orv_logsift_hte_fl", "&orv_logsift_ht", &table_failed) !=
        ORV_OK) {
        // The flag tells which of the two allocations failed, and that changes only the message.
        // The caller gets ORV_E_NOMEM either way.
        orv_logsift_printf(table_failed ? "etime: Can't create hash table\n" : "etime: freelist init failure\n");
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

orv_status_t orv_logsift_lib_etime_stop(void)
{
    orv_logsift_stat_table_stop(&orv_logsift_ht);
    return ORV_OK;
}

const char *orv_logsift_lib_etime_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_etime_min_size(orv_uint32_t) { return kEtimeRecord; }
orv_uint32_t orv_logsift_lib_etime_struct_size(const void *, orv_uint32_t) { return kEtimeRecord; }

orv_bool_t orv_logsift_lib_etime_validate(const void *p, orv_uint32_t size)
{
    // The size test must come first, since the header and the duration at bytes 24 to 31 are read
    // from the record afterwards.
    if (size < kEtimeRecord || !orv_logsift_validate_header(static_cast<const orv_trace_rec_header_t *>(p)))
        return ORV_FALSE;
    return orv_logsift_get<orv_timespec_t>(p, kElapsed).ts_nsec < 1000000000 ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_logsift_lib_etime_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t)
{
    summary->description = "etime";
    summary->time.ts = orv_logsift_get<orv_timespec_t>(p, kElapsed);
    return ORV_OK;
}

// Does nothing, because the totals are built in orv_logsift_lib_etime_detailed. A record that is
// not passed to that hook is missing from the table.
orv_status_t orv_logsift_lib_etime_accumulate(const void *, orv_uint32_t) { return ORV_OK; }

// Checks size and duration itself and does not rely on the validate hook having run. A record
// refused here changes no row's figures.
orv_status_t orv_logsift_lib_etime_detailed(const void *p, orv_uint32_t size)
{
    orv_logsift_etime_count++;
    if (size < kEtimeRecord)
        return ORV_E_INVAL;
    orv_timespec_t d = orv_logsift_get<orv_timespec_t>(p, kElapsed);
    if (d.ts_nsec >= 1000000000)
        return ORV_E_BAD_TIMESPEC;
    // Rows are looked up by the low 16 bits alone. The module and type bytes are left out of the
    // key, which is why the type is compared separately below.
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(p, 0), event = code & 0xFFFF;
    orv_logsift_hte_t *e = nullptr;
    orv_status_t st = orv_logsift_stat_table_find(&orv_logsift_ht, event, &e);
    if (st != ORV_OK && st != ORV_E_NOT_FOUND) {
        orv_logsift_error("etime: ~F: internal error in lookup for event 0x~x: ~E\n", code, st);
        return st;
    }
    if (st == ORV_E_NOT_FOUND) {
        if (orv_logsift_verbose_mode)
            orv_logsift_printf("etime: Auto-generating record for code 0x%x\n", event);
        e = orv_logsift_stat_table_add(&orv_logsift_ht, code, orv_logsift_etime_name(code));
        if (e == nullptr) {
            orv_logsift_error("etime: ~F: internal error in lookup for event 0x~x: ~E\n", code, ORV_E_NOMEM);
            return ORV_E_NOMEM;
        }
    } else if (e->trace_type != (orv_int32_t)orv_trace_event_type(code)) {
        // The row belongs to another event type, so the record is reported and refused. Adding its
        // duration would mix two kinds of figures in one row.
        orv_logsift_printf("etime: Warning: trace code %s has differing types (~d, ~d)\n", e->name, e->trace_type,
                           (int)orv_trace_event_type(code));
        orv_logsift_error("etime: ~F: internal error in lookup for event 0x~x: ~E\n", code, ORV_E_NOT_FOUND);
        return ORV_E_NOT_FOUND;
    }
    // The first duration seeds all three fields. Starting the minimum from zero would leave it at
    // zero for good.
    if (e->count == 0) {
        e->tot_etime = e->min_etime = e->max_etime = d;
    } else {
        // Both parts are below 1000000000, so the sum fits 32 bits and carries at most one second.
        // 1.700000000 plus 2.600000000 gives nsec 1300000000, hence 4 seconds and 300000000.
        orv_uint32_t nsec = e->tot_etime.ts_nsec + d.ts_nsec;
        e->tot_etime.ts_sec += d.ts_sec + nsec / 1000000000;
        e->tot_etime.ts_nsec = nsec % 1000000000;
    }
    e->count++;
    if (orv_logsift_etime_less(e->max_etime, d))
        e->max_etime = d;
    if (orv_logsift_etime_less(d, e->min_etime))
        e->min_etime = d;
    if (orv_logsift_etime_detailed)
        orv_logsift_printf("%s,~5u.~09u\n", e->name, d.ts_sec, d.ts_nsec);
    return ORV_OK;
}

orv_status_t orv_logsift_print_stat(void *item, void *)
{
    auto *e = static_cast<orv_logsift_hte_t *>(item);
    if (e->count == 0)
        return ORV_OK;
    const char *name = orv_logsift_stat_strip_prefix(e->name);
    // A row of another type is reported but does not end the walk, so the rows after it are still
    // printed.
    if (e->trace_type != ORV_TRACE_CODE_ETIME) {
        orv_logsift_error("etime: Error: unknown trace code ~d at ~F\n", (int)e->trace_code);
        return ORV_OK;
    }
    // Computed in whole nanoseconds in 64 bits and then split again. A total of 7.500000000 over 3
    // records is 7500000000 / 3 = 2500000000, printed as 2.500000000. The early return above keeps
    // the divisor from being 0.
    orv_uint64_t avg = ((orv_uint64_t)e->tot_etime.ts_sec * 1000000000u + e->tot_etime.ts_nsec) / e->count;
    orv_logsift_printf("%60s ~7d %5d.%09d %5d.%09d %5d.%09d %5d.%09d\n", name, (int)e->count,
                       (int)(avg / 1000000000u), (int)(avg % 1000000000u), (int)e->max_etime.ts_sec,
                       (int)e->max_etime.ts_nsec, (int)e->min_etime.ts_sec, (int)e->min_etime.ts_nsec,
                       (int)e->tot_etime.ts_sec, (int)e->tot_etime.ts_nsec);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_etime_print_stats(void)
{
    if (orv_logsift_verbose_mode)
        orv_logsift_printf("ETIME print stats\n");
    // Without etime records not even the heading is printed.
    if (orv_logsift_etime_count <= 0)
        return ORV_OK;
    orv_logsift_stat_heading();
    orv_status_t st = orv_logsift_stat_table_walk(&orv_logsift_ht, orv_logsift_print_stat, nullptr);
    // A failed walk is reported and the hook still returns ORV_OK, so it does not count as a
    // failure of the statistics.
    if (st != ORV_OK)
        orv_logsift_error("etime: ~F: Stats ht walk returned ~E\n", st);
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_etime_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "etime";
    h->module_ev_type = "ORV_TRACE_CODE_ETIME()";
    h->module_file_name = "utils/trace/orv_logsift_etime";
    h->event_type = ORV_TRACE_CODE_ETIME;
    h->start = orv_logsift_lib_etime_start;
    h->stop = orv_logsift_lib_etime_stop;
    h->version = orv_logsift_lib_etime_version;
    h->min = orv_logsift_lib_etime_min_size;
    h->size = orv_logsift_lib_etime_struct_size;
    h->validate = orv_logsift_lib_etime_validate;
    h->summary = orv_logsift_lib_etime_summary;
    h->detailed = orv_logsift_lib_etime_detailed;
    h->accumulate = orv_logsift_lib_etime_accumulate;
    h->print_stats = orv_logsift_lib_etime_print_stats;
    return ORV_OK;
}
