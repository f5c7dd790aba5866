/*
 * The security decoder (type 14, "sec"): registered so that the type code
 * is known, it accepts no record (minimum size 1, never valid).
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

// Supplies a stateless handler: orv_logsift_lib_sec_register stores the callbacks, and none of
// them reads the record or keeps anything between calls, so they may run in whatever order.
orv_status_t orv_logsift_lib_sec_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_sec_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_sec_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_sec_min_size(orv_uint32_t) { return 1; }
orv_uint32_t orv_logsift_lib_sec_struct_size(const void *, orv_uint32_t) { return 1; }
// The answer depends on neither the bytes nor the size, so a 1-byte and a 1000-byte record are
// refused alike.
orv_bool_t orv_logsift_lib_sec_validate(const void *, orv_uint32_t) { return ORV_FALSE; }

orv_status_t orv_logsift_lib_sec_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    // summary is written without a null check, so the caller has to pass a real structure; the
    // text is a literal and needs no freeing.
    summary->description = "sec";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_sec_detailed(const void *, orv_uint32_t) { return ORV_OK; }

} // namespace

orv_status_t orv_logsift_lib_sec_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "sec";
    h->module_ev_type = "ORV_TRACE_CODE_SEC()";
    h->module_file_name = "utils/trace/orv_logsift_sec";
    h->event_type = ORV_TRACE_CODE_SEC;
    h->start = orv_logsift_lib_sec_start;
    h->stop = orv_logsift_lib_sec_stop;
    h->version = orv_logsift_lib_sec_version;
    h->min = orv_logsift_lib_sec_min_size;
    h->size = orv_logsift_lib_sec_struct_size;
    h->validate = orv_logsift_lib_sec_validate;
    h->summary = orv_logsift_lib_sec_summary;
    h->detailed = orv_logsift_lib_sec_detailed;
    return ORV_OK;
}
