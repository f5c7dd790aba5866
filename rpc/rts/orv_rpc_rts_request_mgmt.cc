/*
 * Request records, sequence numbers, the binding request tables and the
 * client timeout engine. The engine's references: the timeout wheel holds
 * one while the request is on it; a poll waiting on the poll wheel keeps
 * that same reference, and whatever action ends the wait gives it back.
 */
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

#include <stddef.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_sec_hooks.h"
#include "rpc/api/orv_rpc_status.h"

orv_rpc_timeout_action_t orv_rpc_rts_state_event[ORV_RPC_TIMEOUT_NSTATES][ORV_RPC_TEVENT_NEVENTS];

namespace {

orv_rpc_sequence_number_t sequence_counter = 1;

void ref(orv_rpc_request_t *r)
{
    r->ref_count++;
}
/* Drops a reference that is known not to be the last one. */
void unref(orv_rpc_request_t *r)
{
    ORV_ASSERT(r->ref_count > 1);
    r->ref_count--;
}

void wheel_put(orv_timer_wheel_t *tw, orv_timer_wheel_elem_t *elem, orv_timespec_sec_t when)
{
    elem->timeout_time_sec = when;
    orv_timer_wheel_insert(tw, elem);
}

orv_status_t wheel_remove(orv_timer_wheel_t *tw, orv_timer_wheel_elem_t *elem)
{
    if (elem->cur_list == nullptr)
        return ORV_E_NOT_FOUND;
    return orv_timer_wheel_remove(tw, elem);
}

#define CHECK_LIVE(r) ORV_ASSERT_TAG((r)->magic_number == ORV_RPC_REQUEST_MAGIC_LIVE, "magic_number==0xAB345678")

}  // namespace

void orv_rpc_rts_init(void)
{
    static constexpr orv_rpc_timeout_action_t table[ORV_RPC_TIMEOUT_NSTATES][ORV_RPC_TEVENT_NEVENTS] = {
        /* null */ {7, 16, 16, 15, 8, 10, 16},
        /* create */ {3, 15, 15, 15, 15, 15, 15},
        /* active */ {0, 13, 14, 15, 8, 1, 1},
        /* active_final */ {3, 13, 14, 15, 8, 1, 1},
        /* poll send */ {3, 13, 14, 12, 4, 9, 6},
        /* poll */ {3, 2, 11, 15, 5, 6, 6},
    };
    memcpy(orv_rpc_rts_state_event, table, sizeof(table));
}

void orv_rpc_rts_init_wrap(void)
{
    orv_rpc_rts_init();
}

orv_status_t orv_rpc_rts_request_init(void *item, void *)
{
    auto *r = (orv_rpc_request_t *)item;
    memset(r, 0, sizeof(*r));
    orv_status_t rc = orv_cond_init(&r->request_cond);
    if (rc != ORV_OK)
        return rc;
    r->magic_number = ORV_RPC_REQUEST_MAGIC_FREE;
    return ORV_OK;
}

void orv_rpc_rts_request_clean(void *item, void *)
{
    auto *r = (orv_rpc_request_t *)item;
    orv_cond_destroy(&r->request_cond);
}

/* ---- sequence numbers and the binding table ---- */

orv_rpc_sequence_number_t orv_rpc_rts_generate_sequence_number(void)
{
    return ++sequence_counter;
}

orv_rpc_sequence_number_t orv_rpc_external_generate_sequence_number(void)
{
    orv_rpc_lock();
    orv_rpc_sequence_number_t s = orv_rpc_rts_generate_sequence_number();
    orv_rpc_unlock();
    return s;
}

void orv_rpc_rts_sequence_reset(orv_rpc_sequence_number_t stored)
{
    sequence_counter = stored;
}

static orv_uint32_t seq_key(orv_rpc_sequence_number_t s)
{
    return (orv_uint32_t)((s >> 32) ^ s);
}

orv_uint32_t orv_rpc_rts_request_hash_key(void *item)
{
    return seq_key(((orv_rpc_request_t *)item)->sequence_number);
}

orv_status_t orv_rpc_rts_request_hash_match(void *matchinfo, void *item)
{
    return ((orv_rpc_request_t *)item)->sequence_number == *(const orv_rpc_sequence_number_t *)matchinfo
               ? ORV_OK
               : ORV_E_HASH_NOT_ITEM;
}

void orv_rpc_rts_request_hash_clean(void *item, void *)
{
    ((orv_rpc_request_t *)item)->binding = nullptr;
}

orv_status_t orv_rpc_rts_request_hash_insert(orv_rpc_request_t *request)
{
    orv_hash_insert(request->binding->request_hash, seq_key(request->sequence_number), request, 0);
    return ORV_OK;
}

orv_status_t orv_rpc_rts_request_hash_get_request(orv_rpc_binding_t *binding, const orv_rpc_sequence_number_t *handle,
                                                  orv_rpc_request_t **request_out)
{
    void *item = nullptr;
    orv_rpc_sequence_number_t h = *handle;
    orv_status_t rc = orv_hash_query(binding->request_hash, &h, seq_key(h), 0, &item);
    *request_out = rc == ORV_OK ? (orv_rpc_request_t *)item : nullptr;
    return rc;
}

orv_status_t orv_rpc_rts_request_hash_get_handle(orv_rpc_request_t *request, orv_rpc_sequence_number_t *handle_out)
{
    *handle_out = 0;
    if (request->binding == nullptr)
        return ORV_RPC_E_BINDING_NOT_FOUND;
    orv_rpc_request_t *found = nullptr;
    orv_status_t rc = orv_rpc_rts_request_hash_get_request(request->binding, &request->sequence_number, &found);
    if (rc == ORV_OK)
        *handle_out = request->sequence_number;
    return rc;
}

orv_status_t orv_rpc_rts_request_hash_remove(orv_rpc_request_t *request, orv_rpc_binding_t *binding,
                                             orv_rpc_sequence_number_t handle)
{
    if (request == nullptr) {
        orv_status_t rc = orv_rpc_rts_request_hash_get_request(binding, &handle, &request);
        if (rc != ORV_OK)
            return rc;
    }
    if (request->binding == nullptr)
        return ORV_RPC_E_BINDING_NOT_FOUND;
    return orv_hash_delete(request->binding->request_hash, seq_key(request->sequence_number), request, 0);
}

void orv_rpc_request_get_arrival_time(orv_rpc_request_t *request, orv_timespec_t *time_out)
{
    *time_out = request->start_ts;
}

/* ---- start and stop ---- */

orv_status_t orv_rpc_rts_request_start(orv_rpc_request_type_t type, orv_rpc_request_location_t location,
                                       orv_rpc_request_state_t state, orv_rpc_binding_t *binding,
                                       orv_rpc_sequence_number_t *seqno_p, const orv_timespec_t *arrival_ts_p,
                                       orv_rpc_request_t **request_out)
{
    *request_out = nullptr;
    if (location == ORV_RPC_CLIENT && orv_rpc_shutdown_flag)
        return ORV_RPC_E_QUICK_SHUTDOWN;
    auto *r = (orv_rpc_request_t *)orv_freelist_get(orv_rpc_system_state.request_freelist);
    if (r == nullptr)
        return ORV_E_NOMEM;
    ORV_ASSERT_TAG(r->magic_number == ORV_RPC_REQUEST_MAGIC_FREE, "(local_request)->magic_number==0x1800F4EE");

    orv_thread_ctxid_get(&r->ctxid);
    r->ref_count++;
    r->binding = binding;
    r->flag = false;
    r->wake_pending = 0;
    r->subsystem_id = binding->subsystem != nullptr ? binding->subsystem->subsystem_id : 0;
    r->location = location;
    r->type = type;
    if (location == ORV_RPC_CLIENT || location == ORV_RPC_SERVER)
        r->state = state;
    else
        orv_log(ORV_LOG_ERR, 0, "orv rpc rts: internal error, invalid location = %u\n", location);
    r->req_flags = 0;

    if (seqno_p == nullptr) {
        r->sequence_number = orv_rpc_rts_generate_sequence_number();
    } else if (*seqno_p == 0) {
        r->sequence_number = *seqno_p = orv_rpc_rts_generate_sequence_number();
    } else {
        orv_rpc_request_t *live = nullptr;
        if (orv_rpc_rts_request_hash_get_request(binding, seqno_p, &live) == ORV_OK) {
            r->ref_count = 0;
            r->binding = nullptr;
            orv_freelist_put(orv_rpc_system_state.request_freelist, r);
            return ORV_RPC_E_DELAYED_RETRY;
        }
        r->sequence_number = *seqno_p;
    }

    r->request_flags = 0;
    if (arrival_ts_p != nullptr)
        r->start_ts = *arrival_ts_p;
    else
        orv_timeout_gettime(&r->start_ts);
    r->timeout_set = r->poll_timeout_set = false;
    r->poll_num_pending = r->poll_noreply = 0;
    r->poll_max_noreply = 1;
    r->timeout_mode = ORV_RPC_TIMEOUT_MODE_NONE;
    r->timeout_state = ORV_RPC_TIMEOUT_NULL;
    r->poll_count = 0;
    r->sys_specific = (char *)r + sizeof(orv_rpc_request_t);
    r->svr_args = nullptr;
    r->reply_cache_ins = nullptr;
    r->mgr_request = nullptr;
    r->authn_p = nullptr;
    memset(&r->identity, 0, sizeof(r->identity));
    memset(&r->user_groups, 0, sizeof(r->user_groups));
    r->sec_prot = r->sec_flags = 0;
    r->next_ctx_waiter = nullptr;
    r->rpc_cb = nullptr;

    orv_rpc_rts_request_hash_insert(r);
    r->magic_number = ORV_RPC_REQUEST_MAGIC_LIVE;
    orv_status_t rc = orv_rpc_start_req(binding);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, 0, "rpc: internal error: orv_rpc_start_req returned ~E\n", rc);
    r->rtrace.index = ORV_RPC_REQUEST_TRACE_WORDS;
    memset(r->rtrace.trace_buf, 0, sizeof(r->rtrace.trace_buf));
    *request_out = r;
    return ORV_OK;
}

orv_status_t orv_rpc_rts_request_stop(orv_rpc_request_t *request)
{
    ORV_ASSERT_TAG(request->magic_number == ORV_RPC_REQUEST_MAGIC_LIVE, "(request)->magic_number==0xAB345678");
    orv_rpc_rts_request_trace(request, 1, request->ref_count, request->state, 0);
    request->ref_count--;
    if (request->ref_count > 0) {
        request->state = ORV_RPC_CL_REQUEST_COMPLETED;
        return ORV_OK;
    }
    request->type = 0;
    request->location = ORV_RPC_LOCATION_NULL;
    request->state = 0;
    request->svr_args = nullptr;
    request->sys_specific = nullptr;
    orv_rpc_binding_t *binding = request->binding;
    if (binding != nullptr) {
        orv_rpc_rts_request_hash_remove(request, binding, request->sequence_number);
        orv_status_t rc = orv_rpc_stop_req(binding);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "rpc: internal error: orv_rpc_stop_req failed with rc = ~E\n", rc);
    }
    ORV_ASSERT_TAG(!request->poll_timeout_set, "!request->poll_timeout_set");
    ORV_ASSERT_TAG(request->tw_poll_timeout.cur_list == nullptr, "request->tw_poll_timeout.cur_list == ((void *)0)");
    ORV_ASSERT_TAG(!request->timeout_set, "!request->timeout_set");
    ORV_ASSERT_TAG(request->tw_timeout.cur_list == nullptr, "request->tw_timeout.cur_list == ((void *)0)");
    request->next_ctx_waiter = nullptr;
    if (request->user_groups.type != 0)
        orv_user_groups_t_free(&request->user_groups);
    memset(&request->user_groups, 0, sizeof(request->user_groups));
    orv_rpc_sec_destroy_authn(request->authn_p);
    request->authn_p = nullptr;
    request->reply_cache_ins = nullptr;
    request->mgr_request = nullptr;
    request->binding = nullptr;
    request->magic_number = ORV_RPC_REQUEST_MAGIC_FREE;
    orv_freelist_put(orv_rpc_system_state.request_freelist, request);
    return ORV_OK;
}

void orv_rpc_rts_request_release_ref(orv_rpc_request_t *req_p)
{
    ORV_ASSERT_TAG(req_p->ref_count > 0, "req_p->ref_count > 0");
    if (req_p->ref_count == 1) {
        orv_status_t rc = orv_rpc_rts_request_stop(req_p);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "rpc: request stop failed in release ref ~E\n", rc);
    } else {
        req_p->ref_count--;
    }
}

/* ---- client timeouts ---- */

orv_status_t orv_rpc_rts_request_client_timeout_create(orv_rpc_request_t *request, const orv_timespec_t *timeout,
                                                       orv_uint32_t poll_secs)
{
    request->timeout_state = ORV_RPC_TIMEOUT_CREATE;
    orv_timeout_gettime(&request->start_time);
    const orv_timespec_t &start = request->start_time;
    orv_rpc_binding_t *b = request->binding;

    if (b == nullptr || !b->client_timeouts || (timeout != nullptr && timeout->ts_sec == 0 && timeout->ts_nsec == 0)) {
        request->timeout_mode = ORV_RPC_TIMEOUT_MODE_INFINITE;
        request->end_time = {0, 0};
    } else if (timeout != nullptr) {
        bool stale = timeout->ts_sec < start.ts_sec ||
                     (timeout->ts_sec == start.ts_sec && timeout->ts_nsec <= start.ts_nsec);
        if (stale) {
            request->timeout_mode = ORV_RPC_TIMEOUT_MODE_FIXED;
            request->end_time = *timeout;
            /* The reference is the one the expiry gives back; with timeouts
             * off the expiry does not run, so it is not taken at all. */
            if (orv_rpc_timeouts_enabled) {
                ref(request);
                orv_rpc_rts_request_client_stale_timeout_callback_core(request, b->subsystem);
            }
            return ORV_OK;
        }
        request->timeout_mode = ORV_RPC_TIMEOUT_MODE_FIXED;
        request->end_time = *timeout;
    } else {
        request->timeout_mode = ORV_RPC_TIMEOUT_MODE_DEFAULT;
        /* Held at the clock's last second: a length that reaches past it
         * would wrap to a deadline already gone. */
        orv_timespec_sec_t end = start.ts_sec + orv_rpc_global_params.rpc_timeout_length;
        if (end < start.ts_sec)
            end = (orv_timespec_sec_t)~(orv_timespec_sec_t)0;
        request->end_time = {end, start.ts_nsec};
    }

    orv_rpc_rts_request_trace(request, 2, request->timeout_mode, 0, 0);
    ref(request);

    orv_uint32_t period = poll_secs;
    if (period == 0) {
        period = orv_rpc_global_params.rpc_poll_period;
    } else if (period < orv_rpc_global_params.rpc_min_poll_period) {
        orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: poll period ~u < min ~u, setting to min, ~S\n", period,
                orv_rpc_global_params.rpc_min_poll_period, 0u);
        period = orv_rpc_global_params.rpc_min_poll_period;
    }
    request->poll_secs = period;
    request->timeout_state = ORV_RPC_TIMEOUT_ACTIVE;

    orv_uint32_t secs = period;
    if (request->timeout_mode == ORV_RPC_TIMEOUT_MODE_FIXED) {
        orv_uint32_t left = request->end_time.ts_sec - start.ts_sec;
        if (request->end_time.ts_nsec < start.ts_nsec && left > 0)
            left--;
        if (left < period) {
            request->timeout_state = ORV_RPC_TIMEOUT_ACTIVE_FINAL;
            secs = left;
        }
    }
    wheel_put(orv_rpc_timeout_timer_wheel, &request->tw_timeout, start.ts_sec + secs);
    request->timeout_set = true;
    return ORV_OK;
}

void orv_rpc_rts_request_client_stale_timeout_callback_core(orv_rpc_request_t *request, orv_rpc_sys_t *)
{
    CHECK_LIVE(request);
    if (!orv_rpc_timeouts_enabled)
        return;
    orv_status_t rc = orv_rpc_request_timeout_engine(request, ORV_RPC_TEVENT_TIMEOUT_EXPIRED);
    if (rc != ORV_OK && !(rc == 55 && request->timeout_state == ORV_RPC_TIMEOUT_ACTIVE))
        orv_log(ORV_LOG_ERR, 0, "rpc: timeout engine error ~E ~S\n", rc, 0u);
}

orv_status_t orv_rpc_rts_request_client_stale_timeout_cancel(orv_rpc_request_t *request)
{
    if (request->binding == nullptr || !request->binding->client_timeouts || !request->timeout_set)
        return ORV_OK;
    orv_status_t rc = wheel_remove(orv_rpc_timeout_timer_wheel, &request->tw_timeout);
    orv_rpc_rts_request_trace(request, 3, rc, 0, 0);
    if (rc != ORV_OK) {
        if (orv_rpc_timeouts_enabled) {
            request->timeout_state = ORV_RPC_TIMEOUT_NULL;
            return rc;
        }
        orv_log(ORV_LOG_DEBUG, 0, "rpc: ignoring timeout, calling callback anyways\n");
    }
    unref(request);
    request->timeout_set = false;
    request->timeout_state = ORV_RPC_TIMEOUT_NULL;
    return ORV_OK;
}

orv_status_t orv_rpc_rts_request_timeout(orv_rpc_request_t *req_p)
{
    ORV_ASSERT_TAG(req_p->magic_number == ORV_RPC_REQUEST_MAGIC_LIVE, "(req_p)->magic_number==0xAB345678");
    orv_status_t rc = ORV_OK;
    if (req_p->poll_timeout_set) {
        rc = wheel_remove(orv_rpc_poll_timeout_timer_wheel, &req_p->tw_poll_timeout);
        if (rc == ORV_OK)
            req_p->poll_timeout_set = false;
    } else {
        ORV_ASSERT(req_p->tw_poll_timeout.cur_list == nullptr);
    }
    if (req_p->timeout_set) {
        rc = wheel_remove(orv_rpc_timeout_timer_wheel, &req_p->tw_timeout);
        if (rc == ORV_OK)
            req_p->timeout_set = false;
    } else {
        ORV_ASSERT(req_p->tw_timeout.cur_list == nullptr);
    }
    req_p->timeout_state = ORV_RPC_TIMEOUT_NULL;
    switch (req_p->state) {
    case ORV_RPC_CL_REQUEST_SENT: {
        req_p->state = ORV_RPC_CL_REQUEST_TIMEDOUT;
        orv_status_t c = orv_rpc_cancel_from_timeout(req_p->binding, req_p->sequence_number);
        if (c != ORV_OK)
            orv_log(ORV_LOG_ERR, 0, "rpc: %s: failed to cancel request ~lu after it timed out: ~E\n",
                    "orv_rpc_rts_request_timeout", (unsigned long)req_p->sequence_number, c);
        rc = c;
        break;
    }
    case ORV_RPC_CL_REQUEST_CANCELLED:
    case ORV_RPC_CL_REQUEST_IN_CALLBACK:
    case ORV_RPC_CL_REQUEST_COMPLETED:
        break;
    default:
        req_p->state = ORV_RPC_CL_REQUEST_TIMEDOUT;
        break;
    }
    orv_rpc_rts_request_release_ref(req_p);
    return rc;
}

static void engine_log(const char *what, orv_rpc_timeout_state_t state, orv_rpc_timeout_events_t event,
                       orv_rpc_timeout_action_t action, orv_status_t rc)
{
    orv_log(ORV_LOG_ERR, 0, what, "orv_rpc_request_timeout_engine", (int)state, (int)event, (int)action, rc);
}

orv_status_t orv_rpc_request_timeout_engine(orv_rpc_request_t *request, orv_rpc_timeout_events_t event)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    orv_rpc_timeout_state_t state = request->timeout_state;
    orv_rpc_timeout_action_t action = ORV_RPC_TACTION_INVALID;
    if (state < ORV_RPC_TIMEOUT_NSTATES && event < ORV_RPC_TEVENT_NEVENTS)
        action = orv_rpc_rts_state_event[state][event];
    orv_rpc_rts_request_trace(request, 10, state, event, action);
    orv_rpc_timeout_stats_update(state, event, action);
    if (action > ORV_RPC_TACTION_IGNORE_NO_LOG)
        action = ORV_RPC_TACTION_INVALID;
    orv_status_t rc = ORV_OK;

    for (;;) {
        switch (action) {
        case ORV_RPC_TACTION_POLL:
            rc = orv_rpc_poll_req(request);
            if (rc == ORV_OK || rc == 55)
                return rc;
            engine_log("rpc: %s poll request failed, state %d, event %d action %d rc=~E\n", state, event, 0, rc);
            action = ORV_RPC_TACTION_RPC_TIMEOUT;
            continue;

        case ORV_RPC_TACTION_CANCEL_TIMEOUT:
            rc = orv_rpc_rts_request_client_stale_timeout_cancel(request);
            if (rc != ORV_OK)
                engine_log("rpc: %s cancel timeout failed, state %d, event %d action %d rc=~E\n", state, event,
                           action, rc);
            request->timeout_state = ORV_RPC_TIMEOUT_NULL;
            return rc;

        case ORV_RPC_TACTION_TIMEOUT_EXTEND: {
            /* After a poll expiry the poll wheel has already let go of the
             * request (and its reference was dropped); nothing to remove. */
            if (request->poll_timeout_set || request->tw_poll_timeout.cur_list != nullptr) {
                orv_status_t r = wheel_remove(orv_rpc_poll_timeout_timer_wheel, &request->tw_poll_timeout);
                orv_rpc_rts_request_trace(request, 5, r, 0, 0);
                if (r == ORV_OK) {
                    unref(request);
                    request->poll_timeout_set = false;
                } else {
                    rc = r;
                }
            }
            request->timeout_state = ORV_RPC_TIMEOUT_ACTIVE;
            orv_uint32_t secs = request->poll_secs;
            bool timeout_now = false;
            switch (request->timeout_mode) {
            case ORV_RPC_TIMEOUT_MODE_INFINITE:
                break;
            case ORV_RPC_TIMEOUT_MODE_FIXED:
            case ORV_RPC_TIMEOUT_MODE_DEFAULT: {
                const orv_timespec_t &end = request->end_time;
                if (end.ts_sec < now.ts_sec || (end.ts_sec == now.ts_sec && end.ts_nsec < now.ts_nsec)) {
                    orv_rpc_rts_request_trace(request, 6, request->ref_count, 0, 0);
                    ref(request);
                    timeout_now = true;
                } else if (end.ts_sec - now.ts_sec < secs) {
                    request->timeout_state = ORV_RPC_TIMEOUT_ACTIVE_FINAL;
                    secs = end.ts_sec - now.ts_sec;
                }
                break;
            }
            default:
                orv_log(ORV_LOG_ERR, 0, "%s: invalid timeout mode %d, timing out rpc\n",
                        "orv_rpc_request_timeout_engine", (int)request->timeout_mode);
                timeout_now = true;
                break;
            }
            if (timeout_now) {
                action = ORV_RPC_TACTION_RPC_TIMEOUT;
                continue;
            }
            wheel_put(orv_rpc_timeout_timer_wheel, &request->tw_timeout, now.ts_sec + secs);
            request->timeout_set = true;
            ref(request);
            return rc;
        }

        case ORV_RPC_TACTION_POLL_SEND_TIMEDOUT:
            request->poll_timeout_set = false;
            [[fallthrough]];
        case ORV_RPC_TACTION_RPC_TIMEOUT:
        case ORV_RPC_TACTION_LATE_POLL_FAILURE:
            rc = orv_rpc_rts_request_timeout(request);
            if (rc != ORV_OK) {
                engine_log("rpc: %s request timeout failed, state %d, event %d action %d rc=~E\n", state, event,
                           action, rc);
                return rc;
            }
            return ORV_OK;

        case ORV_RPC_TACTION_POLL_TIMEDOUT:
            request->poll_timeout_set = false;
            request->poll_noreply++;
            if (request->poll_noreply >= request->poll_max_noreply) {
                action = ORV_RPC_TACTION_RPC_TIMEOUT;
            } else {
                unref(request);
                action = ORV_RPC_TACTION_TIMEOUT_EXTEND;
            }
            continue;

        case ORV_RPC_TACTION_POLL_CANCEL: {
            orv_status_t r = wheel_remove(orv_rpc_poll_timeout_timer_wheel, &request->tw_poll_timeout);
            orv_rpc_rts_request_trace(request, 9, r, 0, 0);
            request->timeout_state = ORV_RPC_TIMEOUT_NULL;
            if (r == ORV_OK) {
                unref(request);
                request->poll_timeout_set = false;
                return ORV_OK;
            }
            return r;
        }

        case ORV_RPC_TACTION_LATE_RPC_TIMEOUT:
            orv_rpc_rts_request_trace(request, 7, 0, 0, 0);
            orv_rpc_rts_request_release_ref(request);
            return ORV_OK;

        case ORV_RPC_TACTION_LATE_POLL_TIMEOUT:
            orv_rpc_rts_request_release_ref(request);
            return ORV_OK;

        case ORV_RPC_TACTION_RPC_COMPLETED: {
            orv_status_t r = wheel_remove(orv_rpc_poll_timeout_timer_wheel, &request->tw_poll_timeout);
            orv_rpc_rts_request_trace(request, 4, r, 0, 0);
            if (r == ORV_OK) {
                unref(request);
                request->poll_timeout_set = false;
            }
            request->timeout_state = ORV_RPC_TIMEOUT_NULL;
            return r;
        }

        case ORV_RPC_TACTION_RPC_COMPLETED_NO_TIMEOUT:
        case ORV_RPC_TACTION_IGNORE_NO_LOG:
            return ORV_OK;

        case ORV_RPC_TACTION_POLL_FAILED:
        case ORV_RPC_TACTION_POLL_SEND_FAILED: {
            orv_status_t r = wheel_remove(orv_rpc_poll_timeout_timer_wheel, &request->tw_poll_timeout);
            orv_rpc_rts_request_trace(request, 8, r, 0, 0);
            /* Removed: the poll wheel's reference becomes the one the
             * time-out gives back. Not removed: the expiry path still holds
             * its own, so take one for the time-out. */
            if (r != ORV_OK)
                ref(request);
            request->poll_timeout_set = false;
            action = ORV_RPC_TACTION_RPC_TIMEOUT;
            continue;
        }

        case ORV_RPC_TACTION_LATE_POLL_SUCCESS:
            if (request->poll_noreply > 0)
                request->poll_noreply--;
            return ORV_OK;

        default:
            engine_log("rpc: %s action = invalid, state %d, event %d action %d rc=~E\n", state, event, action, rc);
            return rc;
        }
    }
}

/* ---- wheels ---- */

void orv_rpc_rts_tw_timeout_proc(orv_timer_wheel_t *, const orv_timespec_t *cur_time, void *twe_list)
{
    auto *r = (orv_rpc_request_t *)twe_list;
    while (r != nullptr) {
        auto *next = (orv_rpc_request_t *)r->tw_timeout.list_elem.next;
        r->tw_timeout.cur_list = nullptr;
        r->tw_timeout.list_elem.next = r->tw_timeout.list_elem.prev = nullptr;
        CHECK_LIVE(r);
        if (orv_rpc_timeouts_enabled) {
            r->timeout_set = false;
            orv_status_t rc = orv_rpc_request_timeout_engine(r, ORV_RPC_TEVENT_TIMEOUT_EXPIRED);
            if (rc != ORV_OK && rc != 55)
                orv_log(ORV_LOG_ERR, 0, "orv_rpc: timeout engine error ~E ~S\n", rc, 0u);
        } else {
            /* The request keeps its wheel reference; the cancel that
             * follows completion gives it back. */
            orv_log(ORV_LOG_DEBUG, 0, "orv_rpc: at time ~T an rpc request would have timed out but didn't\n",
                    cur_time);
        }
        r = next;
    }
}

void orv_rpc_rts_tw_poll_timeout_proc(orv_timer_wheel_t *, const orv_timespec_t *, void *twe_list)
{
    auto *r = (orv_rpc_request_t *)twe_list;
    while (r != nullptr) {
        auto *next = (orv_rpc_request_t *)r->tw_poll_timeout.list_elem.next;
        r->tw_poll_timeout.cur_list = nullptr;
        r->tw_poll_timeout.list_elem.next = r->tw_poll_timeout.list_elem.prev = nullptr;
        r->poll_timeout_set = false;
        orv_status_t rc = orv_rpc_request_timeout_engine(r, ORV_RPC_TEVENT_POLL_TIMEDOUT);
        if (rc != ORV_OK && rc != 55)
            orv_log(ORV_LOG_ERR, 0, "rpc: timeout engine error ~E ~S\n", rc, 0u);
        r = next;
    }
}

void orv_rpc_tw_timeout_thread_proc(orv_timeout_t *tm, void *, void *)
{
    orv_rpc_lock();
    if (tm == nullptr || !(tm->status & ORV_TIMEOUT_CANCELLED)) {
        orv_timer_wheel_run(orv_rpc_timeout_timer_wheel);
        orv_timer_wheel_run(orv_rpc_poll_timeout_timer_wheel);
    }
    orv_rpc_unlock();
}

/* ---- trace ring and diagnostics ---- */

orv_uint32_t orv_rpc_rts_request_trace_size(orv_uint32_t type)
{
    switch (type) {
    case 1:
        return 3;
    case 2:
    case 7:
        return 1;
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
        return 2;
    case 10:
        return 4;
    default:
        return 0;
    }
}

void orv_rpc_rts_request_trace(orv_rpc_request_t *request, orv_uint32_t type, orv_uint32_t arg1, orv_uint32_t arg2,
                               orv_uint32_t arg3)
{
    orv_uint32_t size = orv_rpc_rts_request_trace_size(type);
    if (size == 0) {
        orv_log(ORV_LOG_ERR, 0, "orv_rpc: invalid request trace type ~u ~S\n", type, 0u);
        return;
    }
    auto &t = request->rtrace;
    if (t.index > ORV_RPC_REQUEST_TRACE_WORDS)
        t.index = ORV_RPC_REQUEST_TRACE_WORDS;
    if (t.index < size) {
        memset(t.trace_buf, 0, t.index * sizeof(t.trace_buf[0]));
        t.index = ORV_RPC_REQUEST_TRACE_WORDS;
    }
    t.index -= size;
    const orv_uint32_t args[3] = {arg1, arg2, arg3};
    t.trace_buf[t.index] = type;
    for (orv_uint32_t i = 1; i < size; i++)
        t.trace_buf[t.index + i] = args[i - 1];
}

const char *orv_rpc_timeout_state_name(orv_rpc_timeout_state_t state)
{
    static const char *const names[] = {"null", "create", "active", "active_final", "poll send", "poll"};
    return state < ORV_ARRAY_COUNT(names) ? names[state] : "unknown";
}

const char *orv_rpc_timeout_event_name(orv_rpc_timeout_events_t event)
{
    static const char *const names[] = {"timeout_expired", "poll_success",  "poll_failed",       "poll_send_failed",
                                        "poll_timed_out",  "rpc_completed", "req_timeout_cancel"};
    return event < ORV_ARRAY_COUNT(names) ? names[event] : "unknown";
}

const char *orv_rpc_timeout_action_name(orv_rpc_timeout_action_t action)
{
    static const char *const names[] = {"poll",
                                        "cancel_timeout",
                                        "timeout_extend",
                                        "rpc_timeout",
                                        "poll_send_timedout",
                                        "poll_timed_out",
                                        "poll_cancel",
                                        "late_rpc_timeout",
                                        "late_poll_timeout",
                                        "rpc_completed",
                                        "rpc_completed_no_timeout",
                                        "poll_failed",
                                        "poll_send_failed",
                                        "late_poll_success",
                                        "late_poll_failure",
                                        "invalid",
                                        "ignore_no_log"};
    return action < ORV_ARRAY_COUNT(names) ? names[action] : "unknown";
}

void orv_rpc_timeout_transition_debug(orv_rpc_request_t *request, orv_rpc_timeout_state_t state,
                                      orv_rpc_timeout_events_t event, orv_rpc_timeout_action_t action)
{
    orv_log(ORV_LOG_DEBUG, ORV_LOG_PRINT, "rpc: seqno = ~lu, timeout state = %s, event = %s, action = %s\n",
            (unsigned long)request->sequence_number, orv_rpc_timeout_state_name(state),
            orv_rpc_timeout_event_name(event), orv_rpc_timeout_action_name(action));
}

void orv_rpc_rts_request_log(orv_rpc_request_t *request, const char *msg)
{
    const char *mode = request->async_info.callback_func != nullptr ? "async" : "sync";
    const char *callname = nullptr;
    if (request->location == ORV_RPC_CLIENT && request->sys_specific != nullptr)
        callname = orv_rpc_native_request_of(request)->request.cl.callname;
    if (callname == nullptr)
        callname = "unknown";
    orv_net_addr_t *peer = request->binding != nullptr ? &request->binding->peeraddr : nullptr;
    if (peer != nullptr && peer->type != ORV_NET_ADDR_TYPE_NONE)
        orv_log(ORV_LOG_DEBUG, 0, "rpc: %s, request ~lu, %s (%s), to ~N\n", msg,
                (unsigned long)request->sequence_number, callname, mode, peer);
    else
        orv_log(ORV_LOG_DEBUG, 0, "rpc: %s, request ~lu, %s (%s), to (peer addr not available)\n", msg,
                (unsigned long)request->sequence_number, callname, mode);
}

static void log_svr_send_err(const char *msg, orv_uint16_t opset, orv_uint16_t fn,
                             const orv_rpc_native_svrconn_t *svrconn, orv_status_t rc)
{
    orv_log(ORV_LOG_ERR, 0, "orv_rpc: %s: opset = %d, fn = %d, peeraddr = ~N, rc = ~E\n", msg, (int)opset, (int)fn,
            &svrconn->live.conn.addr, rc);
}

void orv_rpc_native_log_svr_send_err_svrconn(const orv_rpc_native_pkthdr_t *hdr, orv_rpc_native_svrconn_t *svrconn,
                                             const char *msg, orv_status_t rc)
{
    log_svr_send_err(msg, hdr->opset_code, hdr->fn_code, svrconn, rc);
}

void orv_rpc_native_log_svr_send_err_req_svrconn(orv_rpc_request_t *request, orv_rpc_native_svrconn_t *svrconn,
                                                 const char *msg, orv_status_t rc)
{
    log_svr_send_err(msg, request->opset_code, request->fn_code, svrconn, rc);
}
