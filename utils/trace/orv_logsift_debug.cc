/*
 * Decoder of free-text debug records (type 32, "debug"): the header's
 * event field is the text's length, the text follows the header and is
 * printed as the line's label.
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_small.h"

namespace {

constexpr orv_uint32_t kDebugHeader = 24;
/* the event code alone sizes the record */
constexpr orv_uint32_t kMin = 4;
constexpr orv_uint32_t kTextMax = 0xFFFF;

orv_status_t orv_logsift_lib_debug_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_debug_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_debug_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_debug_min_size(orv_uint32_t) { return kMin; }
orv_uint32_t orv_logsift_lib_debug_struct_size(const void *p, orv_uint32_t)
{
    return kDebugHeader + orv_logsift_rec_event(p);
}
orv_bool_t orv_logsift_lib_debug_validate(const void *, orv_uint32_t) { return ORV_TRUE; }
orv_status_t orv_logsift_lib_debug_summary(orv_logsift_summary_t *, const void *, orv_uint32_t) { return 1; }

} // namespace

orv_status_t orv_logsift_lib_debug_detailed(const void *rec, orv_uint32_t size)
{
    if (size < kDebugHeader)
        return ORV_OK;
    /* up to the first zero byte, never past the record */
    static char text[kTextMax + 1];
    orv_uint32_t n = orv_logsift_rec_event(rec);
    if (n > size - kDebugHeader)
        n = size - kDebugHeader;
    const char *src = static_cast<const char *>(rec) + kDebugHeader;
    orv_uint32_t len = 0;
    while (len < n && src[len] != '\0')
        len++;
    __builtin_memcpy(text, src, len);
    text[len] = '\0';
    orv_logsift_printf_header(rec, "DEBUG", text, ORV_LOGSIFT_CTX_OWN);
    orv_logsift_printf("\n");
    return ORV_OK;
}

orv_status_t orv_logsift_lib_debug_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "debug";
    h->module_ev_type = "ORV_TRACE_CODE_DEBUG()";
    h->module_file_name = "utils/trace/orv_logsift_debug";
    h->event_type = ORV_TRACE_CODE_DEBUG;
    h->start = orv_logsift_lib_debug_start;
    h->stop = orv_logsift_lib_debug_stop;
    h->version = orv_logsift_lib_debug_version;
    h->min = orv_logsift_lib_debug_min_size;
    h->size = orv_logsift_lib_debug_struct_size;
    h->validate = orv_logsift_lib_debug_validate;
    h->summary = orv_logsift_lib_debug_summary;
    h->detailed = orv_logsift_lib_debug_detailed;
    return ORV_OK;
}
