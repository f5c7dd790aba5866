/* The bind cache's trace records: labels, filling and insertion. */
#include "rm/client/orv_rm_client_bindcache_trace.h"

#include <string.h>

#include "common/orv_log.h"
#include "common/orv_trace.h"
#include "rm/client/orv_rm_client_bindcache_int.h"

// Turns one bind-cache event into a fixed-size record on the stack and hands it to the trace under
// this module control. The ORV_RM_BC_TRACE macro tests the global switch and calls
// _orv_rm_bindcache_trace, which tests again together with the module's own flag, fills the record
// and inserts it. The label lookup is separate: it turns an event number back into text.
orv_trace_module_control_t orv_rm_bindcache_trace_ctrl;

namespace {

// Indexed by event number, so the order must follow the enum. Slot 0 is null because events start
// at 1. The assertion below checks the length (40 entries for a last event of 39) but cannot
// notice two swapped labels.
constexpr const char *labels[] = {
    nullptr,
    "FETCH_REALM",
    "FETCH_REALM_WAIT",
    "FETCH_MGR",
    "FETCH_MGR_WAIT",
    "FETCH_BINDING",
    "FETCH_BINDING_WAIT",
    "BIND_CB",
    "DEPRECATE",
    "CLOSE",
    "IPS_CLOSE_CB",
    "SWEEP",
    "SWEEP_DEP",
    "BIND_TIMEOUT",
    "NEW_REQ",
    "TERM_REQ",
    "COMPLETE",
    "FETCH_REALM_BIND",
    "REALM_GET_REPSET",
    "REALM_GOT_REPSET",
    "FETCH_REALM_DONE",
    "NUKE_MGR_HTE",
    "IPS_BIND_RETURN",
    "IPS_BIND_CB",
    "IPS_BIND_CB_LATE",
    "BIND_CB_LATE",
    "BIND_TIMEOUT_LOADE",
    "GOT_MGR",
    "EVAL_STATE",
    "REALM_BIND_CB",
    "BIND_CB_BINDING",
    "IPS_BIND_CB_BINDING",
    "FAST_PATH",
    "TERM_REQ_NO_RESP",
    "IPS_LOGOUT",
    "IPS_LOGOUT_DONE",
    "IPS_LOGOUT_SHUTDOWN",
    "IPS_LOGOUT_P2",
    "IPS_LOGOUT_P2_TO",
    "IPS_LOGOUT_P2_DELAY",
};
static_assert(sizeof(labels) / sizeof(labels[0]) == ORV_RM_BC_TR_IPS_LOGOUT_P2_DELAY + 1);

} // namespace

const char *orv_rm_bindcache_trace_label(orv_uint32_t event)
{
    return event < sizeof(labels) / sizeof(labels[0]) ? labels[event] : nullptr;
}

void orv_rm_bindcache_trace_fill(orv_rm_bindcache_tracerec_t *r, orv_uint32_t event, const orv_rm_bindcache_req_t *req,
                                 orv_uint64_t mgr_id, orv_uint64_t arg2)
{
    memset(r, 0, sizeof(*r));
    r->hdr.event_code = ORV_RM_BC_TR_CODE_BASE + event;
    if (req != nullptr) {
        r->req = (orv_uint64_t)(uintptr_t)req;
        r->req_index = req->index;
        r->req_flags = req->flags;
        r->req_state = req->state;
        if (!req->binding_addrs.empty())
            r->addr = req->binding_addrs[0];
        r->bind_hint = (orv_uint32_t)req->hint;
    }
    r->mgr_id = mgr_id;
    r->binding = arg2;
    // For this event arg2 is read through as a binding entry, so a nonzero value must point to a
    // live one. Its hint replaces the request's.
    if (event == ORV_RM_BC_TR_FAST_PATH && arg2 != 0)
        r->bind_hint = (orv_uint32_t)((const orv_rm_bindcache_binding_hte_t *)(uintptr_t)arg2)->key.hint;
}

orv_status_t _orv_rm_bindcache_trace(orv_uint32_t event, const orv_rm_bindcache_req_t *req, orv_uint64_t mgr_id,
                                     orv_uint64_t arg2)
{
    const orv_trace_module_control_t *m = &orv_rm_bindcache_trace_ctrl;
    // Relaxed loads are enough: the flags decide whether to record and guard no other data.
    if (__atomic_load_n(&orv_trace_enabled, __ATOMIC_RELAXED) == 0 || !__atomic_load_n(&m->tmc_enabled, __ATOMIC_RELAXED))
        return ORV_OK;
    orv_rm_bindcache_tracerec_t r;
    orv_rm_bindcache_trace_fill(&r, event, req, mgr_id, arg2);
    orv_status_t rc = _orv_trace_insert(orv_trace_module_id(m), &r, sizeof(r), ORV_FILE_LINE);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "bindcache trace insertion failure, tracing disabled: ~E\n", rc);
        orv_trace_module_disable_external(&orv_rm_bindcache_trace_ctrl);
    }
    return rc;
}
