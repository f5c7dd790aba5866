/*
 * Writers of the socket trace records (see net/orv_sock_trace.h).
 */
#include "net/orv_sock_trace.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace.h"

// Builds the socket layer's event records and brackets traced operations with call, elapsed-time
// and return records. The header's inline code tests the module's set first, so these writers run
// when tracing is on. They take the module id from this one control record, which init must create
// before and shutdown destroys after their use.
orv_trace_module_control_t orv_sock_trace_ctrl;
std::atomic<orv_uint64_t> orv_sock_trace_insert_failures{0};

orv_status_t orv_sock_trace_init(void) { return orv_trace_module_control_create("sock", &orv_sock_trace_ctrl); }

void orv_sock_trace_shutdown(void) { orv_trace_module_control_destroy_auto(&orv_sock_trace_ctrl); }

void orv_sock_trace_event_helper(orv_uint32_t ev_code, orv_uint32_t sock_id, orv_uint64_t datavmo_1,
                                 orv_uint64_t datavmo_2, orv_bool_t use_side_buf)
{
    orv_sock_tracerec_t rec;
    memset(&rec, 0, sizeof(rec));
    // Only the low 16 bits count: event 18 becomes 0x05000012.
    rec.hdr.event_code = ORV_SOCK_TRACE_EVENT_BASE + (ev_code & 0xFFFFu);
    rec.sock_id = sock_id;
    rec.datavmo_1 = datavmo_1;
    rec.datavmo_2 = datavmo_2;
    orv_uint32_t id = orv_trace_module_id(&orv_sock_trace_ctrl);
    orv_status_t st = use_side_buf ? _orv_trace_insert_side(id, &rec, sizeof(rec), 0, ORV_FILE_LINE)
                                   : _orv_trace_insert(id, &rec, sizeof(rec), ORV_FILE_LINE);
    // A refused record is only counted; relaxed order suffices because the counter publishes no
    // other data.
    if (st != ORV_OK)
        orv_sock_trace_insert_failures.fetch_add(1, std::memory_order_relaxed);
}

void orv_sock_trace_call::enter()
{
    orv_uint32_t id = orv_trace_module_id(&orv_sock_trace_ctrl);
    if (orv_trace_module_is_on(&orv_sock_trace_ctrl, ORV_SOCK_TRACE_CALLS))
        orv_trace_ctime_insert(id, ORV_SOCK_TRACE_MODULE, op_, 1);
    // Started even when only call records are on, since leave() tests the set afresh.
    orv_trace_etime_start(&et_);
}

void orv_sock_trace_call::leave()
{
    orv_uint32_t id = orv_trace_module_id(&orv_sock_trace_ctrl);
    if (orv_trace_module_is_on(&orv_sock_trace_ctrl, ORV_SOCK_TRACE_ETIME))
        _orv_trace_etime_stop(&et_, id, ORV_SOCK_TRACE_MODULE, op_, file_, line_);
    if (orv_trace_module_is_on(&orv_sock_trace_ctrl, ORV_SOCK_TRACE_CALLS))
        orv_trace_ctime_insert(id, ORV_SOCK_TRACE_MODULE, op_, 2);
}
