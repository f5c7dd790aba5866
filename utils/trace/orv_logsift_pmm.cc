/*
 * Placeholder decoder of the policy manager's records (type 15, "pmm"): it
 * claims its type code and decodes nothing. Its minimum size of
 * 0 makes the framing refuse every record of the type.
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

orv_status_t orv_logsift_lib_pmm_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_pmm_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_pmm_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_pmm_min_size(orv_uint32_t) { return 0; }
orv_uint32_t orv_logsift_lib_pmm_struct_size(const void *, orv_uint32_t) { return 0; }
orv_bool_t orv_logsift_lib_pmm_validate(const void *, orv_uint32_t) { return ORV_FALSE; }
orv_status_t orv_logsift_lib_pmm_summary(orv_logsift_summary_t *, const void *, orv_uint32_t) { return ORV_OK; }
orv_status_t orv_logsift_lib_pmm_detailed(const void *, orv_uint32_t) { return ORV_OK; }

} // namespace

orv_status_t orv_logsift_lib_pmm_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "pmm";
    h->module_file_name = "utils/trace/orv_logsift_pmm";
    h->module_ev_type = "ORV_TRACE_CODE_PMM()";
    h->event_type = ORV_TRACE_CODE_PMM;
    h->start = orv_logsift_lib_pmm_start;
    h->stop = orv_logsift_lib_pmm_stop;
    h->version = orv_logsift_lib_pmm_version;
    h->min = orv_logsift_lib_pmm_min_size;
    h->size = orv_logsift_lib_pmm_struct_size;
    h->validate = orv_logsift_lib_pmm_validate;
    h->summary = orv_logsift_lib_pmm_summary;
    h->detailed = orv_logsift_lib_pmm_detailed;
    return ORV_OK;
}
