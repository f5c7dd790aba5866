/*
 * Decoder of the scheduler's records (type 48, "sched"): what the dispatch
 * threads ran (alternate dispatches, timeouts, socket callbacks).
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift_layout.h"

typedef orv_logsift_layout_t orv_logsift_lib_sched_handler_t;

namespace {

constexpr orv_uint32_t kFlagText = 100;

const orv_convert_flags_32_t orv_logsift_sched_flag_names[] = {
    {0x1, "noalloc"}, {0x2, "nosignal"}, {0x4, "hi_pri"}, {0x8, "sock_eof"}, {0x10, "heartbeat"}, {0, nullptr},
};
const orv_convert_flags_32_t orv_logsift_sched_tm_status_names[] = {
    {0x1, "running"},     {0x2, "cancelled"}, {0x4, "periodic"},    {0x8, "cond"},
    {0x10, "fine_grain"}, {0x20, "scheduled"}, {0x40, "enqueued_fg"}, {0x80, "enqueued_tw"}, {0, nullptr},
};

char orv_logsift_sched_sock_type(orv_uint32_t type)
{
    switch (type) {
    case 1: return 'R';
    case 2: return 'W';
    case 4: return 'E';
    case 8: return 'C';
    default: return 'X';
    }
}

orv_status_t orv_logsift_lib_sched_output_alt_dispatch(const void *rec)
{
    auto *r = static_cast<const orv_sched_trace_alt_dispatch_t *>(rec);
    char flags[kFlagText];
    orv_logsift_printf(" proc=0x~lx arg1=0x~lx arg2=0x~lx flags=0x~x(%s)\n", r->proc, r->arg1, r->arg2, r->flags,
                       orv_logsift_flag_names(orv_logsift_sched_flag_names, r->flags, flags, sizeof(flags)));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_sched_output_timeout_dispatch(const void *rec)
{
    auto *r = static_cast<const orv_sched_trace_timeout_dispatch_t *>(rec);
    char flags[kFlagText], status[kFlagText];
    orv_logsift_printf(" proc=0x~lx tm=0x~lx arg1=0x~lx arg2=0x~lx flags=0x~x(%s) tm_fire_time=~T tm_status=0x~x(%s)\n",
                       r->proc, r->tm, r->arg1, r->arg2, r->flags,
                       orv_logsift_flag_names(orv_logsift_sched_flag_names, r->flags, flags, sizeof(flags)),
                       &r->tm_fire_time, r->tm_status,
                       orv_logsift_flag_names(orv_logsift_sched_tm_status_names, r->tm_status, status, sizeof(status)));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_sched_output_sockcb_dispatch(const void *rec)
{
    auto *r = static_cast<const orv_sched_trace_sockcb_dispatch_t *>(rec);
    char type = orv_logsift_sched_sock_type(r->type);
    /* 79: the callback had no connect result */
    if (r->connect_rc == ORV_E_RESULT_NOT_SET)
        orv_logsift_printf(" proc=0x~lx sock_id=~u arg1=0x~lx arg2=0x~lx type=0x~x(%c)\n", r->proc,
                           (orv_uint32_t)r->sock_id, r->arg1, r->arg2, r->type, type);
    else
        orv_logsift_printf(" proc=0x~lx sock_id=~u arg1=0x~lx arg2=0x~lx type=0x~x(%c) connect_rc=~E\n", r->proc,
                           (orv_uint32_t)r->sock_id, r->arg1, r->arg2, r->type, type, r->connect_rc);
    return ORV_OK;
}

orv_logsift_lib_sched_handler_t orv_logsift_lib_sched_handlers[] = {
    {ORV_SCHED_TRACE_ALT_DISPATCH, "alt_dispatch", 72, orv_logsift_lib_sched_output_alt_dispatch, {}},
    {ORV_SCHED_TRACE_TIMEOUT_DISPATCH, "timeout_dispatch", 88, orv_logsift_lib_sched_output_timeout_dispatch, {}},
    {ORV_SCHED_TRACE_SOCKCB_DISPATCH, "sockcb_dispatch", 80, orv_logsift_lib_sched_output_sockcb_dispatch, {}},
};

const orv_convert_flags_32_t orv_logsift_sched_event_names[] = {
    {1, "ENQUEUE"}, {2, "DEQUEUE"}, {3, "DELETE"}, {4, "DISPATCH_BEGIN"}, {5, "DISPATCH_END"}, {0, nullptr},
};

orv_logsift_layout_decoder_t orv_logsift_sched_decoder = {
    "logsift_sched", "SCHED", "SCHED_TRACE_UNKNOWN", orv_logsift_sched_event_names, orv_logsift_lib_sched_handlers, 3,
    {}, ORV_FALSE,
};

} // namespace

orv_status_t orv_logsift_lib_sched_register(orv_logsift_event_handler_t *h)
{
    return orv_logsift_layout_register<&orv_logsift_sched_decoder>(h, "sched", "ORV_TRACE_CODE_SCHED()",
                                                                 "utils/trace/orv_logsift_sched", ORV_TRACE_CODE_SCHED);
}
