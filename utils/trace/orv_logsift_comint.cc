/*
 * Decoder of the common runtime's own records (type 46, "comint"): memory
 * reclaim calls and heartbeat scheduling.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift_layout.h"

typedef orv_logsift_layout_t orv_logsift_lib_comint_handler_t;

namespace {

/* A 40-byte name field as text, cut at its end. */
struct orv_logsift_comint_name {
    char text[ORV_COMINT_TRACE_NAME_SIZE + 1];
    explicit orv_logsift_comint_name(const char *field)
    {
        memcpy(text, field, ORV_COMINT_TRACE_NAME_SIZE);
        text[ORV_COMINT_TRACE_NAME_SIZE] = '\0';
    }
};

orv_status_t orv_logsift_lib_comint_output_mem_reclaim_call(const void *rec)
{
    auto *r = static_cast<const orv_comint_trace_mem_reclaim_call_t *>(rec);
    orv_logsift_printf(" reclaim_target=~ld ntry=%d\n", r->reclaim_target, r->ntry);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_comint_output_mem_reclaim_proc_remain(const void *rec)
{
    auto *r = static_cast<const orv_comint_trace_mem_reclaim_proc_remain_t *>(rec);
    orv_logsift_comint_name name(r->name);
    orv_logsift_printf(" ntry=%d proc=0x~lx(%s) remaining=~ld\n", r->ntry, r->proc, name.text, r->remaining);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_comint_output_mem_reclaim_proc_noremain(const void *rec)
{
    auto *r = static_cast<const orv_comint_trace_mem_reclaim_proc_noremain_t *>(rec);
    orv_logsift_comint_name name(r->name);
    orv_logsift_printf(" ntry=%d proc=0x~lx(%s)\n", r->ntry, r->proc, name.text);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_comint_output_heartbeat_schedule(const void *rec)
{
    auto *r = static_cast<const orv_comint_trace_heartbeat_t *>(rec);
    orv_logsift_printf(" proc=0x~lx arg1=0x~lx arg2=0x~lx flags=0x~x priority=~u\n", r->proc, r->arg1, r->arg2,
                       r->flags, r->priority);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_comint_output_heartbeat_dispatch(const void *rec)
{
    auto *r = static_cast<const orv_comint_trace_heartbeat_t *>(rec);
    orv_logsift_printf(" proc=0x~lx arg1=0x~lx arg2=0x~lx flags=0x~x thread_idx=~u\n", r->proc, r->arg1, r->arg2,
                       r->flags, r->thread_idx);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_comint_output_time3(const void *rec)
{
    auto *r = static_cast<const orv_comint_trace_time3_t *>(rec);
    orv_logsift_printf(" ~T ~T ~T\n", &r->time1, &r->time2, &r->time3);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_comint_output_status(const void *rec)
{
    auto *r = static_cast<const orv_comint_trace_status_t *>(rec);
    orv_logsift_printf(" ~E\n", r->status);
    return ORV_OK;
}

orv_logsift_lib_comint_handler_t orv_logsift_lib_comint_handlers[8] = {
    {ORV_COMINT_TRACE_MEM_RECLAIM_CALL, "comint_mem_reclaim_call", 56, orv_logsift_lib_comint_output_mem_reclaim_call, {}},
    {ORV_COMINT_TRACE_MEM_RECLAIM_PROC_REMAIN, "comint_mem_reclaim_proc_remain", 104,
     orv_logsift_lib_comint_output_mem_reclaim_proc_remain, {}},
    {ORV_COMINT_TRACE_MEM_RECLAIM_PROC_NOREMAIN, "comint_mem_reclaim_proc_noremain", 96,
     orv_logsift_lib_comint_output_mem_reclaim_proc_noremain, {}},
    {ORV_COMINT_TRACE_HEARTBEAT_SCHEDULE, "comint_heartbeat_schedule", 72,
     orv_logsift_lib_comint_output_heartbeat_schedule, {}},
    {ORV_COMINT_TRACE_HEARTBEAT_DISPATCH, "comint_heartbeat_dispatch", 72,
     orv_logsift_lib_comint_output_heartbeat_dispatch, {}},
    {ORV_COMINT_TRACE_TIME3, "comint_time3", 64, orv_logsift_lib_comint_output_time3, {}},
    {ORV_COMINT_TRACE_STATUS, "comint_status", 48, orv_logsift_lib_comint_output_status, {}},
    {},
};
static_assert(sizeof(orv_comint_trace_mem_reclaim_proc_remain_t) <= ORV_LOGSIFT_LAYOUT_MAX);

const orv_convert_flags_32_t orv_logsift_comint_event_names[] = {
    {1, "MEM_RECLAIM_CALL_BEGIN"}, {2, "MEM_RECLAIM_CALL_END"}, {3, "MEM_RECLAIM_PROC_BEGIN"},
    {4, "MEM_RECLAIM_PROC_END"},   {5, "SCHED_ENQ_HB_TIMEOUT"}, {6, "SCHED_HB_DISP"},
    {7, "SCHED_DISP_LATE"},        {8, "MEM_RECLAIM_ERR"},      {0, nullptr},
};

orv_logsift_layout_decoder_t orv_logsift_comint_decoder = {
    "logsift_comint", "COMINT", "COMINT_TRACE_UNKNOWN", orv_logsift_comint_event_names,
    orv_logsift_lib_comint_handlers, 7, {}, ORV_FALSE,
};

} // namespace

orv_status_t orv_logsift_lib_comint_register(orv_logsift_event_handler_t *h)
{
    return orv_logsift_layout_register<&orv_logsift_comint_decoder>(h, "comint", "ORV_TRACE_CODE_COMINT()",
                                                                 "utils/trace/orv_logsift_comint", ORV_TRACE_CODE_COMINT);
}
