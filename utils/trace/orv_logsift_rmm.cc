/*
 * Decoder of the realm manager's trace records (type 42, "rmm"): framing
 * by the record type's exact size, and the line: the record head with the
 * trace code's name, the realm manager's source line and uniquifier, then
 * the type's printer (orv_logsift_rmm_output.cc).
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift_rmm.h"
#include "utils/trace/orv_logsift_rmm_records.h"

namespace {

/* The row table and its search tree, through the fixed-layout helpers
 * (which give this decoder's messages their "logsift_rmm" prefix). */
const orv_convert_flags_32_t orv_logsift_rmm_no_event_names[] = {{0, nullptr}};

orv_logsift_layout_decoder_t orv_logsift_rmm_decoder = {
    "logsift_rmm",         "RMM", "RMM_TRACE_UNKNOWN", orv_logsift_rmm_no_event_names, orv_logsift_lib_rmm_handlers,
    ORV_LOGSIFT_RMM_TYPES, {},    ORV_FALSE,
};

} // namespace

orv_logsift_lib_rmm_handler_t *orv_logsift_lib_rmm_handler_get(orv_uint32_t type)
{
    return orv_logsift_layout_get(&orv_logsift_rmm_decoder, type);
}

const char *orv_logsift_lib_rmm_trace_ev_string(orv_uint32_t code, orv_bool_t *known_p)
{
    orv_uint32_t slot = (code * ORV_LOGSIFT_RMM_SLOT_HASH) >> (32 - ORV_LOGSIFT_RMM_SLOT_BITS);
    const char *name = nullptr;
    for (;; slot = (slot + 1) & (ORV_LOGSIFT_RMM_SLOTS - 1)) {
        orv_uint16_t i = orv_logsift_rmm_code_slots[slot];
        if (i == ORV_LOGSIFT_RMM_NO_SLOT)
            break;
        if (orv_logsift_rmm_codes_sorted[i] == code) {
            name = orv_logsift_rmm_names_sorted[i];
            break;
        }
    }
    if (known_p != nullptr)
        *known_p = name != nullptr ? ORV_TRUE : ORV_FALSE;
    return name;
}

orv_status_t orv_logsift_lib_rmm_start(void)
{
    return ORV_OK;
}

orv_status_t orv_logsift_lib_rmm_stop(void)
{
    return ORV_OK;
}

const char *orv_logsift_lib_rmm_version(void)
{
    return nullptr;
}

orv_uint32_t orv_logsift_lib_rmm_min_size(orv_uint32_t event_id)
{
    (void)event_id;
    return ORV_LOGSIFT_RMM_HEAD;
}

orv_uint32_t orv_logsift_lib_rmm_struct_size(const void *ptr, orv_uint32_t size)
{
    return orv_logsift_layout_size(&orv_logsift_rmm_decoder, ptr, size);
}

orv_bool_t orv_logsift_lib_rmm_validate(const void *ptr, orv_uint32_t size)
{
    return orv_logsift_layout_validate(&orv_logsift_rmm_decoder, ptr, size);
}

orv_status_t orv_logsift_lib_rmm_summary(orv_logsift_summary_t *summary, const void *ptr, orv_uint32_t size)
{
    return orv_logsift_layout_summary(&orv_logsift_rmm_decoder, summary, ptr, size);
}

orv_status_t orv_logsift_lib_rmm_detailed(const void *ptr, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_RMM_HEAD) {
        orv_logsift_error("logsift_rmm: bad record size ~u at ~F\n", size);
        return ORV_E_INVAL;
    }
    orv_uint32_t type = orv_logsift_rec_event(ptr);
    const orv_logsift_lib_rmm_handler_t *row = orv_logsift_lib_rmm_handler_get(type);
    if (row == nullptr) {
        orv_logsift_error("logsift_rmm: no handler for type ~u, record is invalid at %s:%d\n", type, ORV_FILE_LINE);
        return ORV_E_INVAL;
    }
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(ptr, offsetof(orv_rmm_tracerec_hdr_t, event_code));
    orv_uint32_t line = orv_logsift_get<orv_uint32_t>(ptr, offsetof(orv_rmm_tracerec_hdr_t, line));
    orv_uint64_t uniq = orv_logsift_get<orv_uint64_t>(ptr, offsetof(orv_rmm_tracerec_hdr_t, uniq));
    orv_bool_t known = ORV_FALSE;
    const char *name = orv_logsift_lib_rmm_trace_ev_string(code, &known);
    orv_logsift_printf_header(ptr, "RMM", known ? name : "RMM_TRACE_UNKNOWN", ORV_LOGSIFT_CTX_OWN);
    if (!known)
        orv_logsift_printf("(event_code 0x~x) ", code);
    if (line != 0 && uniq != 0)
        orv_logsift_printf("(line ~u) (rm_uniq 0x~016lx)", line, uniq);
    else if (line != 0)
        orv_logsift_printf("(line ~u)", line);
    else if (uniq != 0)
        orv_logsift_printf("(rm_uniq 0x~016lx)", uniq);
    const char *sep = line != 0 || uniq != 0 ? " " : "";
    if (size != row->size) {
        orv_logsift_printf("%ssize_mismatch size=~u hndlr->size=~u\n", sep, size, row->size);
        return ORV_E_INVAL;
    }
    /* the printers read an aligned copy */
    alignas(8) orv_uint8_t rec[ORV_LOGSIFT_LAYOUT_MAX];
    memcpy(rec, ptr, row->size);
    orv_status_t st = row->output(rec);
    if (!known)
        orv_logsift_error("RMM: unknown trace code 0x~x\n", code);
    if (st != ORV_OK)
        orv_logsift_error("RMM: trace code 0x~x handler %s rc ~E\n", code, row->summary_description, st);
    return st;
}

orv_status_t orv_logsift_lib_rmm_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "rmm";
    h->module_file_name = "utils/trace/orv_logsift_rmm";
    h->module_ev_type = "ORV_TRACE_CODE_RMM()";
    h->event_type = ORV_TRACE_CODE_RMM;
    h->start = orv_logsift_lib_rmm_start;
    h->stop = orv_logsift_lib_rmm_stop;
    h->version = orv_logsift_lib_rmm_version;
    h->min = orv_logsift_lib_rmm_min_size;
    h->size = orv_logsift_lib_rmm_struct_size;
    h->validate = orv_logsift_lib_rmm_validate;
    h->summary = orv_logsift_lib_rmm_summary;
    h->detailed = orv_logsift_lib_rmm_detailed;
    return ORV_OK;
}
