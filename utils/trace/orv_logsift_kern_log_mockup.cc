/*
 * Decoder of the kernel-log mock-up's records (type 50,
 * "kern_log_mockup"): a 32-byte head (record header, the step, the
 * writer's line) and one of seven payloads, picked by the layout number
 * in the header's event field through the layout decoders' search tree
 * (the rows scheme of orv_logsift_rows.h).
 */
#include "common/orv_error.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "utils/trace/orv_logsift_layout.h"
#include "utils/trace/orv_logsift_rows.h"

typedef orv_logsift_layout_t orv_logsift_lib_kern_log_mockup_handler_t;

namespace {

static_assert(sizeof(orv_kern_log_mockup_tracerec_hdr_t) == ORV_LOGSIFT_ROWS_HEAD);

void orv_logsift_kern_log_mockup_stream(const orv_kern_log_stream_id_t *id)
{
    orv_logsift_printf("%s[mgr_id=~M log_group=~M stream_tag=0x%02x]", " ", &id->mgr_id, &id->log_group,
                       (unsigned)id->stream_tag);
}

orv_status_t orv_logsift_lib_kern_log_mockup_output_status(const void *rec)
{
    auto *r = static_cast<const orv_kern_log_mockup_tracerec_status_t *>(rec);
    orv_logsift_printf(" ~E\n", (orv_status_t)r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_kern_log_mockup_output_val_status(const void *rec)
{
    auto *r = static_cast<const orv_kern_log_mockup_tracerec_val_status_t *>(rec);
    orv_logsift_printf(" val1 ~lu (0x~lx) ~E\n", r->val1, r->val1, (orv_status_t)r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_kern_log_mockup_output_streamid_status(const void *rec)
{
    auto *r = static_cast<const orv_kern_log_mockup_tracerec_streamid_status_t *>(rec);
    orv_logsift_kern_log_mockup_stream(&r->stream_id);
    orv_logsift_printf(" ~E\n", (orv_status_t)r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_kern_log_mockup_output_streamid_val_status(const void *rec)
{
    auto *r = static_cast<const orv_kern_log_mockup_tracerec_streamid_val_status_t *>(rec);
    orv_logsift_kern_log_mockup_stream(&r->stream_id);
    orv_logsift_printf(" val1 ~lu (0x~lx) ~E\n", r->val1, r->val1, (orv_status_t)r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_kern_log_mockup_output_streamid_val2_status(const void *rec)
{
    auto *r = static_cast<const orv_kern_log_mockup_tracerec_streamid_val2_status_t *>(rec);
    orv_logsift_kern_log_mockup_stream(&r->stream_id);
    orv_logsift_printf(" val1 ~lu (0x~lx) val2 ~lu (0x~lx) ~E\n", r->val1, r->val1, r->val2, r->val2,
                       (orv_status_t)r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_kern_log_mockup_output_groupid_status(const void *rec)
{
    auto *r = static_cast<const orv_kern_log_mockup_tracerec_groupid_status_t *>(rec);
    orv_logsift_printf(" log_group=~M ~E\n", &r->group_id, (orv_status_t)r->status);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_kern_log_mockup_output_groupid_val_status(const void *rec)
{
    auto *r = static_cast<const orv_kern_log_mockup_tracerec_groupid_val_status_t *>(rec);
    orv_logsift_printf(" log_group=~M val1 ~lu (0x~lx) ~E\n", &r->group_id, r->val1, r->val1,
                       (orv_status_t)r->status);
    return ORV_OK;
}

#define ORV_KLM_ROW(t, name)                                                                                        \
    {t, "kern_log_mockup_" #name, sizeof(orv_kern_log_mockup_tracerec_##name##_t),                                  \
     orv_logsift_lib_kern_log_mockup_output_##name, {}}
orv_logsift_lib_kern_log_mockup_handler_t orv_logsift_lib_kern_log_mockup_handlers[8] = {
    ORV_KLM_ROW(1, status),
    ORV_KLM_ROW(2, val_status),
    ORV_KLM_ROW(3, streamid_status),
    ORV_KLM_ROW(4, streamid_val_status),
    ORV_KLM_ROW(5, streamid_val2_status),
    ORV_KLM_ROW(6, groupid_status),
    ORV_KLM_ROW(7, groupid_val_status),
    {},
};
#undef ORV_KLM_ROW
static_assert(sizeof(orv_kern_log_mockup_tracerec_streamid_val2_status_t) <= ORV_LOGSIFT_ROWS_MAX);

const orv_convert_flags_32_t orv_logsift_kern_log_mockup_steps[] = {
    {1, "ERR"},
    {2, "FAILSTOP"},
    {3, "FAILSTOP_SET"},
    {4, "GROUP_CREATE"},
    {5, "GROUP_DESTROY"},
    {6, "STREAM_CREATE"},
    {7, "STREAM_DESTROY"},
    {8, "OPEN_BEGIN"},
    {9, "OPEN_END"},
    {10, "CLOSE_BEGIN"},
    {11, "CLOSE_END"},
    {12, "APPEND_RECORD_BEGIN"},
    {13, "APPEND_RECORD_END"},
    {14, "DELETE_RECORD_BEGIN"},
    {15, "DELETE_RECORD_END"},
    {16, "SET_RECOVERY_WORD_BEGIN"},
    {17, "SET_RECOVERY_WORD_END"},
    {18, "REPLACE_RECORD_BEGIN"},
    {19, "REPLACE_RECORD_END"},
    {20, "APPEND_RECORD_RECID"},
    {21, "DELETE_RECORD_ARGS"},
    {22, "REMOTE_BATCH_ERR"},
    {23, "REMOTE_BATCH_FAILSTOP"},
    {24, "SEND_BATCH_LAUNCH"},
    {25, "SEND_BATCH_DONE"},
    {26, "FLUSH_CLEAN"},
    {27, "FLUSH_BEGIN"},
    {28, "FLUSH_DONE"},
    {29, "REMOTE_BATCH_BEGIN"},
    {30, "REMOTE_BATCH_END"},
    {31, "READ_RECID"},
    {0, nullptr},
};

/* The layout decoders' search tree over the rows. */
orv_logsift_layout_decoder_t orv_logsift_kern_log_mockup_tree = {
    "logsift_kern_log_mockup", "KERN_LOG_MOCKUP", "KERN_LOG_MOCKUP_TRACE_UNKNOWN", orv_logsift_kern_log_mockup_steps,
    orv_logsift_lib_kern_log_mockup_handlers, 7, {}, ORV_FALSE,
};

const orv_logsift_layout_t *orv_logsift_kern_log_mockup_row(orv_uint32_t layout)
{
    return orv_logsift_layout_get(&orv_logsift_kern_log_mockup_tree, layout);
}

const char *orv_logsift_kern_log_mockup_step(orv_uint32_t step)
{
    for (const orv_convert_flags_32_t *e = orv_logsift_kern_log_mockup_steps; e->str != nullptr; e++)
        if (e->flag == step)
            return e->str;
    return nullptr;
}

void orv_logsift_kern_log_mockup_line(orv_uint32_t line) { orv_logsift_printf("line=~u", line); }

const orv_logsift_rows_decoder_t<orv_logsift_layout_t> orv_logsift_kern_log_mockup_decoder = {
    "logsift_kern_log_mockup",        "KERN_LOG_MOCKUP",
    "KERN_LOG_MOCKUP_TRACE_UNKNOWN",  orv_logsift_kern_log_mockup_row,
    orv_logsift_kern_log_mockup_step, orv_logsift_kern_log_mockup_line,
};

orv_status_t orv_logsift_lib_kern_log_mockup_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_kern_log_mockup_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_kern_log_mockup_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_kern_log_mockup_min_size(orv_uint32_t) { return ORV_LOGSIFT_ROWS_HEAD; }

orv_uint32_t orv_logsift_lib_kern_log_mockup_struct_size(const void *p, orv_uint32_t size)
{
    return orv_logsift_rows_size(orv_logsift_kern_log_mockup_decoder, p, size);
}

orv_bool_t orv_logsift_lib_kern_log_mockup_validate(const void *p, orv_uint32_t size)
{
    return orv_logsift_rows_validate(orv_logsift_kern_log_mockup_decoder, p, size);
}

orv_status_t orv_logsift_lib_kern_log_mockup_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    return orv_logsift_rows_summary(orv_logsift_kern_log_mockup_decoder, summary, p, size);
}

orv_status_t orv_logsift_lib_kern_log_mockup_detailed(const void *p, orv_uint32_t size)
{
    return orv_logsift_rows_detailed(orv_logsift_kern_log_mockup_decoder, p, size);
}

} // namespace

orv_status_t orv_logsift_lib_kern_log_mockup_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "kern_log_mockup";
    h->module_file_name = "utils/trace/orv_logsift_kern_log_mockup";
    h->module_ev_type = "ORV_TRACE_CODE_KERN_LOG_MOCKUP()";
    h->event_type = ORV_TRACE_CODE_KERN_LOG_MOCKUP;
    h->start = orv_logsift_lib_kern_log_mockup_start;
    h->stop = orv_logsift_lib_kern_log_mockup_stop;
    h->version = orv_logsift_lib_kern_log_mockup_version;
    h->min = orv_logsift_lib_kern_log_mockup_min_size;
    h->size = orv_logsift_lib_kern_log_mockup_struct_size;
    h->validate = orv_logsift_lib_kern_log_mockup_validate;
    h->summary = orv_logsift_lib_kern_log_mockup_summary;
    h->detailed = orv_logsift_lib_kern_log_mockup_detailed;
    return ORV_OK;
}
