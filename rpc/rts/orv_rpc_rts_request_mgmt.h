/*
 * RPC request records and the client request timeout engine. Requests come
 * from the RPC layer's request freelist, are counted by references,
 * numbered by a process-wide 64-bit sequence number (the first is 2) and
 * kept in their binding's table. The client timeout is a table-driven state
 * machine: (timeout state, event) selects one action of a 6 x 7 table; the
 * deadlines live on one-second timer wheels. Everything here runs under the
 * RPC lock. A request on the timeout wheel holds one reference for it.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_identity_wire.h"
#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_timer_wheel.h"
#include "net/orv_sock_types.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/sec/orv_sec_types.h"

inline constexpr orv_uint32_t ORV_RPC_REQUEST_MAGIC_LIVE = 0xAB345678u;
inline constexpr orv_uint32_t ORV_RPC_REQUEST_MAGIC_FREE = 0x1800F4EEu;
inline constexpr orv_uint32_t ORV_RPC_REQUEST_TRACE_WORDS = 64;
/* How far ahead a poll waits for its reply on the poll wheel. */
inline constexpr orv_uint32_t ORV_RPC_POLL_WAIT_SECS = 10;

/* Reply-cache insertion procedure a server may hang on a request: request,
 * reply reference number, connection address, uniquifier, set, procedure,
 * the reply's vector. */
typedef void (*orv_rpc_reply_cache_ins_fn_t)(orv_rpc_request_t *request, orv_rpc_sequence_number_t ref,
                                             const orv_net_addr_t *conn_addr, orv_uint16_t conn_uniq,
                                             orv_uint16_t opset, orv_uint16_t fn, orv_sock_iovec_t *iov,
                                             orv_uint32_t nelem);

typedef orv_uint32_t orv_rpc_request_type_t;
typedef orv_uint32_t orv_rpc_request_location_t;
enum : orv_rpc_request_location_t {
    ORV_RPC_LOCATION_NULL = 0,
    ORV_RPC_CLIENT = 1,
    ORV_RPC_SERVER = 2,
};

typedef orv_uint32_t orv_rpc_request_state_t;
enum : orv_rpc_request_state_t {
    ORV_RPC_SVR_REQUEST_NULL = 0,
    ORV_RPC_SVR_REQUEST_SERVICE = 1,
    ORV_RPC_CL_REQUEST_NULL = 0,
    ORV_RPC_CL_REQUEST_REQUEST = 1,
    ORV_RPC_CL_REQUEST_SENT = 2,
    ORV_RPC_CL_REQUEST_CANCELLED = 3,
    ORV_RPC_CL_REQUEST_INTERRUPTED = 4,
    ORV_RPC_CL_REQUEST_TIMEDOUT = 5,
    ORV_RPC_CL_REQUEST_IN_CALLBACK = 6,
    ORV_RPC_CL_REQUEST_COMPLETED = 7,
};

typedef orv_uint32_t orv_rpc_timeout_state_t;
enum : orv_rpc_timeout_state_t {
    ORV_RPC_TIMEOUT_NULL = 0,
    ORV_RPC_TIMEOUT_CREATE = 1,
    ORV_RPC_TIMEOUT_ACTIVE = 2,
    ORV_RPC_TIMEOUT_ACTIVE_FINAL = 3,
    ORV_RPC_TIMEOUT_POLL_SEND = 4,
    ORV_RPC_TIMEOUT_POLL = 5,
    ORV_RPC_TIMEOUT_NSTATES = 6,
};

typedef orv_uint32_t orv_rpc_timeout_events_t;
enum : orv_rpc_timeout_events_t {
    ORV_RPC_TEVENT_TIMEOUT_EXPIRED = 0,
    ORV_RPC_TEVENT_POLL_SUCCESS = 1,
    ORV_RPC_TEVENT_POLL_FAILED = 2,
    ORV_RPC_TEVENT_POLL_SEND_FAILED = 3,
    ORV_RPC_TEVENT_POLL_TIMEDOUT = 4,
    ORV_RPC_TEVENT_RPC_COMPLETED = 5,
    ORV_RPC_TEVENT_REQ_TIMEOUT_CANCEL = 6,
    ORV_RPC_TEVENT_NEVENTS = 7,
};

typedef orv_uint32_t orv_rpc_timeout_action_t;
enum : orv_rpc_timeout_action_t {
    ORV_RPC_TACTION_POLL = 0,
    ORV_RPC_TACTION_CANCEL_TIMEOUT = 1,
    ORV_RPC_TACTION_TIMEOUT_EXTEND = 2,
    ORV_RPC_TACTION_RPC_TIMEOUT = 3,
    ORV_RPC_TACTION_POLL_SEND_TIMEDOUT = 4,
    ORV_RPC_TACTION_POLL_TIMEDOUT = 5,
    ORV_RPC_TACTION_POLL_CANCEL = 6,
    ORV_RPC_TACTION_LATE_RPC_TIMEOUT = 7,
    ORV_RPC_TACTION_LATE_POLL_TIMEOUT = 8,
    ORV_RPC_TACTION_RPC_COMPLETED = 9,
    ORV_RPC_TACTION_RPC_COMPLETED_NO_TIMEOUT = 10,
    ORV_RPC_TACTION_POLL_FAILED = 11,
    ORV_RPC_TACTION_POLL_SEND_FAILED = 12,
    ORV_RPC_TACTION_LATE_POLL_SUCCESS = 13,
    ORV_RPC_TACTION_LATE_POLL_FAILURE = 14,
    ORV_RPC_TACTION_INVALID = 15,
    ORV_RPC_TACTION_IGNORE_NO_LOG = 16,
};

typedef orv_uint32_t orv_rpc_timeout_mode_t;
enum : orv_rpc_timeout_mode_t {
    ORV_RPC_TIMEOUT_MODE_NONE = 0,
    ORV_RPC_TIMEOUT_MODE_INFINITE = 1,
    ORV_RPC_TIMEOUT_MODE_FIXED = 2,
    ORV_RPC_TIMEOUT_MODE_DEFAULT = 3,
};

typedef struct orv_rpc_async_info_s {
    void (*callback_func)(void *arg1, void *arg2, orv_status_t status);
    void *callback_arg1;
    void *callback_arg2;
    void *sys_specific;
} orv_rpc_async_info_t;

struct orv_rpc_request_s {
    orv_timespec_t start_ts;
    orv_uint32_t ref_count;
    orv_rpc_binding_t *binding;
    orv_cond_t request_cond;
    bool flag;
    /* Wake-ups promised to a synchronous waiter and still to come: the
     * waiter returns only when flag is set and none is pending, so a late
     * waker never touches a freed request. Promised under the RPC lock,
     * kept under the RPC blocker, read by the waiter under the blocker;
     * every access is atomic (std::atomic_ref), so that the promise needs
     * no RPC blocker inside the RPC lock's hold. */
    orv_uint32_t wake_pending;
    orv_rpc_subsystem_id_t subsystem_id;
    orv_rpc_request_type_t type;
    orv_rpc_request_location_t location;
    orv_rpc_request_state_t state;
    orv_rpc_timeout_state_t timeout_state;
    orv_rpc_timeout_mode_t timeout_mode;
    orv_uint32_t poll_secs;
    orv_uint16_t poll_num_pending;
    orv_uint16_t poll_max_noreply;
    orv_uint16_t poll_noreply;
    orv_timespec_t start_time;
    orv_timespec_t end_time;
    orv_uint32_t poll_count;
    orv_uint32_t req_flags;
    orv_rpc_reply_cache_ins_fn_t reply_cache_ins;
    void *mgr_request;
    orv_uint32_t request_flags;
    orv_rpc_sequence_number_t sequence_number;
    orv_uint64_t real_seqno;
    orv_net_addr_t conn_addr;
    orv_uint16_t conn_uniq;
    orv_uint16_t opset_code;
    orv_uint16_t fn_code;
    orv_uint32_t reply_max; /* client: the largest reply payload the call takes (0: the transport's bound) */
    orv_rpc_async_info_t async_info;
    void *send_reply_fn;
    void *sys_specific;
    void *svr_args;
    bool timeout_set;
    bool poll_timeout_set;
    orv_timer_wheel_elem_t tw_timeout;
    orv_timer_wheel_elem_t tw_poll_timeout;
    /* Security part, filled by the security layer. */
    orv_user_groups_t user_groups;
    orv_sec_authn_t *authn_p; /* null or &authn */
    orv_sec_authn_t authn;
    orv_identity_t identity;
    orv_sec_prot_t sec_prot;
    orv_sec_flags_t sec_flags;
    orv_rpc_request_t *next_ctx_waiter;
    orv_sec_generic_cb_t rpc_cb;
    orv_thread_ctxid_t ctxid;
    struct {
        orv_uint32_t index;
        orv_uint32_t trace_buf[ORV_RPC_REQUEST_TRACE_WORDS];
    } rtrace;
    orv_uint32_t magic_number;
    orv_rpc_request_t *next;
    orv_rpc_request_t *hash_next;
    orv_rpc_request_t *list_next;
};

/* The transport's per-request part that follows the record in a freelist
 * item. Only its size matters here. */
inline constexpr size_t ORV_RPC_NATIVE_REQUEST_SIZE = 192;
inline constexpr size_t ORV_RPC_REQUEST_ITEM_SIZE = sizeof(orv_rpc_request_t) + ORV_RPC_NATIVE_REQUEST_SIZE;

extern orv_rpc_timeout_action_t orv_rpc_rts_state_event[ORV_RPC_TIMEOUT_NSTATES][ORV_RPC_TEVENT_NEVENTS];

void orv_rpc_rts_init(void);
void orv_rpc_rts_init_wrap(void);

/* Freelist item procedures of the request freelist. */
orv_status_t orv_rpc_rts_request_init(void *item, void *rock);
void orv_rpc_rts_request_clean(void *item, void *rock);

orv_status_t orv_rpc_rts_request_start(orv_rpc_request_type_t type, orv_rpc_request_location_t location,
                                       orv_rpc_request_state_t state, orv_rpc_binding_t *binding,
                                       orv_rpc_sequence_number_t *seqno_p, const orv_timespec_t *arrival_ts_p,
                                       orv_rpc_request_t **request_out);
orv_status_t orv_rpc_rts_request_stop(orv_rpc_request_t *request);
void orv_rpc_rts_request_release_ref(orv_rpc_request_t *request);

orv_rpc_sequence_number_t orv_rpc_rts_generate_sequence_number(void);
orv_rpc_sequence_number_t orv_rpc_external_generate_sequence_number(void);
/* Tests only: the counter's stored value (the next number is this + 1). */
void orv_rpc_rts_sequence_reset(orv_rpc_sequence_number_t stored);

orv_uint32_t orv_rpc_rts_request_hash_key(void *item);
orv_status_t orv_rpc_rts_request_hash_match(void *matchinfo, void *item);
void orv_rpc_rts_request_hash_clean(void *item, void *rock);
orv_status_t orv_rpc_rts_request_hash_insert(orv_rpc_request_t *request);
orv_status_t orv_rpc_rts_request_hash_get_request(orv_rpc_binding_t *binding, const orv_rpc_sequence_number_t *handle,
                                                  orv_rpc_request_t **request_out);
orv_status_t orv_rpc_rts_request_hash_get_handle(orv_rpc_request_t *request, orv_rpc_sequence_number_t *handle_out);
orv_status_t orv_rpc_rts_request_hash_remove(orv_rpc_request_t *request, orv_rpc_binding_t *binding,
                                             orv_rpc_sequence_number_t handle);
void orv_rpc_request_get_arrival_time(orv_rpc_request_t *request, orv_timespec_t *time_out);

orv_status_t orv_rpc_rts_request_client_timeout_create(orv_rpc_request_t *request, const orv_timespec_t *timeout,
                                                       orv_uint32_t poll_secs);
orv_status_t orv_rpc_request_timeout_engine(orv_rpc_request_t *request, orv_rpc_timeout_events_t event);
orv_status_t orv_rpc_rts_request_timeout(orv_rpc_request_t *request);
orv_status_t orv_rpc_rts_request_client_stale_timeout_cancel(orv_rpc_request_t *request);
void orv_rpc_rts_request_client_stale_timeout_callback_core(orv_rpc_request_t *request, orv_rpc_sys_t *subsystem);

void orv_rpc_rts_tw_timeout_proc(orv_timer_wheel_t *tw, const orv_timespec_t *cur_time, void *twe_list);
void orv_rpc_rts_tw_poll_timeout_proc(orv_timer_wheel_t *tw, const orv_timespec_t *cur_time, void *twe_list);
/* The one-second driver: runs both wheels under the RPC lock. */
void orv_rpc_tw_timeout_thread_proc(struct orv_user_timeout_s *timeout, void *arg1, void *arg2);

void orv_rpc_rts_request_trace(orv_rpc_request_t *request, orv_uint32_t type, orv_uint32_t arg1, orv_uint32_t arg2,
                               orv_uint32_t arg3);
orv_uint32_t orv_rpc_rts_request_trace_size(orv_uint32_t type);

const char *orv_rpc_timeout_state_name(orv_rpc_timeout_state_t state);
const char *orv_rpc_timeout_event_name(orv_rpc_timeout_events_t event);
const char *orv_rpc_timeout_action_name(orv_rpc_timeout_action_t action);
void orv_rpc_timeout_transition_debug(orv_rpc_request_t *request, orv_rpc_timeout_state_t state,
                                      orv_rpc_timeout_events_t event, orv_rpc_timeout_action_t action);
void orv_rpc_rts_request_log(orv_rpc_request_t *request, const char *msg);
/* A server's failure to send a reply, with the operation (from the request
 * header or from the request) and the connection's address. */
typedef union orv_rpc_native_svrconn_u orv_rpc_native_svrconn_t;
void orv_rpc_native_log_svr_send_err_svrconn(const orv_rpc_native_pkthdr_t *hdr, orv_rpc_native_svrconn_t *svrconn,
                                             const char *msg, orv_status_t rc);
void orv_rpc_native_log_svr_send_err_req_svrconn(orv_rpc_request_t *request, orv_rpc_native_svrconn_t *svrconn,
                                                 const char *msg, orv_status_t rc);
