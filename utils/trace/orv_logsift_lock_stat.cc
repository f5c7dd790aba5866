/*
 * The lock-statistics decoder (type 33, "lock_stat"): registered so that
 * the type code is known, it accepts no record (its minimum size is 0).
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

orv_status_t orv_logsift_lib_lock_stat_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_lock_stat_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_lock_stat_version(void) { return nullptr; }
// Ignores the event code and gives 0, as the size function below does for any record.
orv_uint32_t orv_logsift_lib_lock_stat_min_size(orv_uint32_t) { return 0; }
orv_uint32_t orv_logsift_lib_lock_stat_struct_size(const void *, orv_uint32_t) { return 0; }
// Accepts whatever it is given without reading it, so the refusal of records rests on the zero
// sizes and not on this check.
orv_bool_t orv_logsift_lib_lock_stat_validate(const void *, orv_uint32_t) { return ORV_TRUE; }
orv_status_t orv_logsift_lib_lock_stat_summary(orv_logsift_summary_t *, const void *, orv_uint32_t) { return ORV_OK; }
orv_status_t orv_logsift_lib_lock_stat_detailed(const void *, orv_uint32_t) { return ORV_OK; }
orv_status_t orv_logsift_lib_lock_stat_accumulate(const void *, orv_uint32_t) { return ORV_OK; }
orv_status_t orv_logsift_lib_lock_stat_print_stats(void) { return ORV_OK; }

} // namespace

// Fills the caller's entry with string literals and functions that live as long as the program, so
// nothing has to be released. The handler must not be null. All callbacks are set, including
// accumulate and print_stats, and those that return a status do no work and report ORV_OK.
orv_status_t orv_logsift_lib_lock_stat_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "lock_stat";
    h->module_ev_type = "ORV_TRACE_CODE_LOCK_STAT()";
    h->module_file_name = "utils/trace/orv_logsift_lock_stat";
    h->event_type = ORV_TRACE_CODE_LOCK_STAT;
    h->start = orv_logsift_lib_lock_stat_start;
    h->stop = orv_logsift_lib_lock_stat_stop;
    h->version = orv_logsift_lib_lock_stat_version;
    h->min = orv_logsift_lib_lock_stat_min_size;
    h->size = orv_logsift_lib_lock_stat_struct_size;
    h->validate = orv_logsift_lib_lock_stat_validate;
    h->summary = orv_logsift_lib_lock_stat_summary;
    h->detailed = orv_logsift_lib_lock_stat_detailed;
    h->accumulate = orv_logsift_lib_lock_stat_accumulate;
    h->print_stats = orv_logsift_lib_lock_stat_print_stats;
    return ORV_OK;
}
