/*
 * The bind cache's trace records (type byte 0x27, module 0), 104 bytes in
 * native order: one per step of a request, of a fetch, of a bind, of the
 * sweeper. The trace post-processor reads them; the layout is fixed.
 */
#pragma once

#include <cstddef>

#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"

typedef struct orv_rm_bindcache_req_s orv_rm_bindcache_req_t;

enum : orv_uint32_t {
    ORV_RM_BC_TR_FETCH_REALM = 1,
    ORV_RM_BC_TR_FETCH_REALM_WAIT = 2,
    ORV_RM_BC_TR_FETCH_MGR = 3,
    ORV_RM_BC_TR_FETCH_MGR_WAIT = 4,
    ORV_RM_BC_TR_FETCH_BINDING = 5,
    ORV_RM_BC_TR_FETCH_BINDING_WAIT = 6,
    ORV_RM_BC_TR_BIND_CB = 7,
    ORV_RM_BC_TR_DEPRECATE = 8,
    ORV_RM_BC_TR_CLOSE = 9,
    ORV_RM_BC_TR_IPS_CLOSE_CB = 10,
    ORV_RM_BC_TR_SWEEP = 11,
    ORV_RM_BC_TR_SWEEP_DEP = 12,
    ORV_RM_BC_TR_BIND_TIMEOUT = 13,
    ORV_RM_BC_TR_NEW_REQ = 14,
    ORV_RM_BC_TR_TERM_REQ = 15,
    ORV_RM_BC_TR_COMPLETE = 16,
    ORV_RM_BC_TR_FETCH_REALM_BIND = 17,
    ORV_RM_BC_TR_REALM_GET_REPSET = 18,
    ORV_RM_BC_TR_REALM_GOT_REPSET = 19,
    ORV_RM_BC_TR_FETCH_REALM_DONE = 20,
    ORV_RM_BC_TR_NUKE_MGR_HTE = 21,
    ORV_RM_BC_TR_IPS_BIND_RETURN = 22,
    ORV_RM_BC_TR_IPS_BIND_CB = 23,
    ORV_RM_BC_TR_IPS_BIND_CB_LATE = 24,
    ORV_RM_BC_TR_BIND_CB_LATE = 25,
    ORV_RM_BC_TR_BIND_TIMEOUT_LOADE = 26,
    ORV_RM_BC_TR_GOT_MGR = 27,
    ORV_RM_BC_TR_EVAL_STATE = 28,
    ORV_RM_BC_TR_REALM_BIND_CB = 29,
    ORV_RM_BC_TR_BIND_CB_BINDING = 30,
    ORV_RM_BC_TR_IPS_BIND_CB_BINDING = 31,
    ORV_RM_BC_TR_FAST_PATH = 32,
    ORV_RM_BC_TR_TERM_REQ_NO_RESP = 33,
    ORV_RM_BC_TR_IPS_LOGOUT = 34,
    ORV_RM_BC_TR_IPS_LOGOUT_DONE = 35,
    ORV_RM_BC_TR_IPS_LOGOUT_SHUTDOWN = 36,
    ORV_RM_BC_TR_IPS_LOGOUT_P2 = 37,
    ORV_RM_BC_TR_IPS_LOGOUT_P2_TO = 38,
    ORV_RM_BC_TR_IPS_LOGOUT_P2_DELAY = 39,
    ORV_RM_BC_TR_CODE_BASE = 0x27000000,
};

typedef struct orv_rm_bindcache_tracerec_s {
    orv_trace_rec_header_t hdr;
    orv_uint64_t req;
    orv_uint32_t req_index;
    orv_uint32_t req_flags;
    orv_uint32_t req_state;
    orv_uint32_t zero1;
    orv_uint64_t mgr_id;  /* a time in nanoseconds for SWEEP */
    orv_uint64_t binding; /* a binding entry, a status or flags, by event */
    orv_net_addr_t addr;
    orv_uint32_t bind_hint;
    orv_uint32_t zero2;
} orv_rm_bindcache_tracerec_t;
static_assert(sizeof(orv_rm_bindcache_tracerec_t) == 104);
static_assert(offsetof(orv_rm_bindcache_tracerec_t, req) == 24);
static_assert(offsetof(orv_rm_bindcache_tracerec_t, mgr_id) == 48);
static_assert(offsetof(orv_rm_bindcache_tracerec_t, addr) == 64);
static_assert(offsetof(orv_rm_bindcache_tracerec_t, bind_hint) == 96);

/* The module record "bindcache" (registered while the cache runs). */
extern orv_trace_module_control_t orv_rm_bindcache_trace_ctrl;

/* The post-processor's label of an event, or null. */
const char *orv_rm_bindcache_trace_label(orv_uint32_t event);
/* Zero-fills r and fills it from the request (when given) and the
 * arguments; the header's time and context are the trace's to set. */
void orv_rm_bindcache_trace_fill(orv_rm_bindcache_tracerec_t *r, orv_uint32_t event, const orv_rm_bindcache_req_t *req,
                                 orv_uint64_t mgr_id, orv_uint64_t arg2);
/* Writes the record when the module is on; a failed insertion switches
 * the module off. */
orv_status_t _orv_rm_bindcache_trace(orv_uint32_t event, const orv_rm_bindcache_req_t *req, orv_uint64_t mgr_id,
                                     orv_uint64_t arg2);

/* The cheap test first, so that a cache without tracing pays one load. */
#define ORV_RM_BC_TRACE(event, req, mgr_id, arg2)                                                              \
    do {                                                                                                       \
        if (__builtin_expect(__atomic_load_n(&orv_trace_enabled, __ATOMIC_RELAXED) != 0, 0))                  \
            (void)_orv_rm_bindcache_trace(ORV_RM_BC_TR_##event, (req), (orv_uint64_t)(mgr_id),                 \
                                          (orv_uint64_t)(arg2));                                               \
    } while (0)
