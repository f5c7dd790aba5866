/*
 * The provider-library operation set's handlers: the agent's requests on a
 * provider's server binding, run on the RPC server threads. Each finds
 * the provider that owns the binding and brackets its work with the
 * provider's request state; the reply is sent, then what it carried is
 * freed (sending it frees the request's own records, the results' slots
 * among them).
 */
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "mgmt/provider/orv_mgmt_prov_lib_ops_rpc.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "mgmt/provider/orv_mgmt_prov_provider.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

namespace {

void reply(orv_rpc_request_t *request)
{
    orv_status_t rc = orv_rpc_send_reply(request, 0);
    if (rc != 0)
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "mgmt/prov: unable to send_reply: ~E\n", rc);
}

/* A NUL-terminated copy of a received name, bounded by its length (it may
 * lack its NUL); null when memory runs out. */
char *name_copy(const orv_string_t *s)
{
    size_t len = s->data != nullptr ? strnlen((const char *)s->data, s->size) : 0;
    char *c = orv_mgmt_prov_array_new<char>(len + 1);
    if (c != nullptr) {
        if (len != 0)
            memcpy(c, s->data, len);
        c[len] = '\0';
    }
    return c;
}

/* The provider of the request, Active, and the name's copy; null (and the
 * reply sent with *status) on failure. */
Provider *enter(orv_rpc_request_t *request, const orv_string_t *name, char **name_out, orv_uint32_t *status)
{
    Provider *p = Provider::enterByBinding(request->binding, status);
    if (p == nullptr) {
        reply(request);
        return nullptr;
    }
    if (name != nullptr && (*name_out = name_copy(name)) == nullptr) {
        p->setState(Provider::INACTIVE);
        *status = 5;
        reply(request);
        return nullptr;
    }
    return p;
}

void leave(orv_rpc_request_t *request, Provider *p, char *name)
{
    p->setState(Provider::INACTIVE);
    reply(request);
    orv_mgmt_prov_array_delete(name);
}

/* A request that names one value and answers the handler's status. */
void by_name(orv_rpc_request_t *request, orv_string_t *name, orv_uint32_t *status,
             orv_status_t (Provider::*handler)(const char *))
{
    char *n = nullptr;
    Provider *p = enter(request, name, &n, status);
    if (p == nullptr)
        return;
    *status = (p->*handler)(n);
    leave(request, p, n);
}

} // namespace

void orv_mgmt_prov_lib_noop_svr(orv_rpc_request_t *request, orv_uint32_t *status)
{
    *status = 0; /* whatever the provider's state */
    reply(request);
}

void orv_mgmt_prov_lib_unregister_event_svr(orv_rpc_request_t *request, orv_string_t *name, orv_uint32_t *status)
{
    by_name(request, name, status, &Provider::unregisterEventHandler);
}

void orv_mgmt_prov_lib_untrack_value_svr(orv_rpc_request_t *request, orv_string_t *name, orv_uint32_t *status)
{
    by_name(request, name, status, &Provider::untrackValueHandler);
}

void orv_mgmt_prov_lib_register_event_svr(orv_rpc_request_t *request, orv_string_t *name, orv_uint32_t *event_id,
                                          orv_mgmt_event_args_t *condition, orv_uint8_t *continuous,
                                          orv_uint32_t *interval, orv_uint32_t *status)
{
    char *n = nullptr;
    Provider *p = enter(request, name, &n, status);
    if (p == nullptr)
        return;
    ORV_MGMT_PROV_TRACE("Registering event on: %s%s. continuous: %u. interval: %lu\n", p->getName(), n,
                        (unsigned)*continuous, (unsigned long)*interval);
    bool cont = *continuous != 0;
    Event *e = nullptr;
    bool known = true;
    switch (condition->type) {
    case ORV_MGMT_EVENT_UINT32_EQUALS:
        ORV_MGMT_PROV_TRACE("equals event. value: %lu.\n", (unsigned long)condition->args.uint32_equals.value);
        e = orv_mgmt_prov_new<UInt32EqualsEvent>(p, cont, *interval, *event_id, condition->args.uint32_equals.value);
        break;
    case ORV_MGMT_EVENT_UINT32_BOUNDS:
        ORV_MGMT_PROV_TRACE("bounds event. below: %lu. above: %lu.\n",
                            (unsigned long)condition->args.uint32_bounds.below_value,
                            (unsigned long)condition->args.uint32_bounds.above_value);
        e = orv_mgmt_prov_new<UInt32BoundsEvent>(p, cont, *interval, *event_id,
                                                 condition->args.uint32_bounds.below_value,
                                                 condition->args.uint32_bounds.above_value);
        break;
    case ORV_MGMT_EVENT_VALUE_SET:
        ORV_MGMT_PROV_TRACE("Value set event\n");
        e = orv_mgmt_prov_new<ValueSetEvent>(p, cont, *interval, *event_id);
        break;
    case ORV_MGMT_EVENT_VALUE_MOD:
        ORV_MGMT_PROV_TRACE("Value modified event. interval: %lu\n",
                            (unsigned long)condition->args.value_mod.interval_in_sec);
        e = orv_mgmt_prov_new<ValueModEvent>(p, cont, *interval, *event_id, condition->args.value_mod.equal_to,
                                             condition->args.value_mod.interval_in_sec);
        break;
    default: known = false; break;
    }
    if (!known)
        *status = 10655;
    else if (e == nullptr)
        *status = 10650; /* no memory for the event */
    else
        *status = p->registerEventHandler(n, e);
    leave(request, p, n);
}

void orv_mgmt_prov_lib_track_value_svr(orv_rpc_request_t *request, orv_string_t *name,
                                       orv_mgmt_tracking_args_t *tracker, orv_mgmt_summary_args_t *summary,
                                       orv_uint32_t *status)
{
    char *n = nullptr;
    Provider *p = enter(request, name, &n, status);
    if (p == nullptr)
        return;
    ORV_MGMT_PROV_TRACE("Tracking on: %s.\n", n);
    Summary *s = nullptr;
    Tracker *t = nullptr;
    *status = 0;
    switch (summary->type) {
    case ORV_MGMT_TRACKING_TYPE_HISTOGRAM:
        ORV_MGMT_PROV_TRACE("Histogram summary\n");
        /* A width of 0, no buckets or a non-number would divide by zero
         * or count nothing, more buckets than a fetch carries could never
         * be answered: refused before it is built. */
        if (!orv_mgmt_prov_histogram_args_ok(&summary->args.histogram)) {
            *status = 10656;
            break;
        }
        {
            HistogramSummary *h = orv_mgmt_prov_new<HistogramSummary>(&summary->args.histogram);
            if (h != nullptr && !h->made()) {
                orv_mgmt_prov_delete(h);
                h = nullptr;
            }
            s = h;
        }
        break;
    case ORV_MGMT_TRACKING_TYPE_TIME:
        ORV_MGMT_PROV_TRACE("Time summary\n");
        s = orv_mgmt_prov_new<TimeSummary>();
        break;
    case ORV_MGMT_TRACKING_TYPE_AVG:
        ORV_MGMT_PROV_TRACE("Avg summary\n");
        s = orv_mgmt_prov_new<AvgSummary>();
        break;
    default:
        ORV_MGMT_PROV_TRACE("Unknown summary type: %u\n", (unsigned)summary->type);
        *status = 10656;
        break;
    }
    if (*status == 0 && s == nullptr) {
        orv_log(ORV_LOG_ERR, 0, "Failed to create new summary object: type = %u\n", (unsigned)summary->type);
        *status = 10650;
    }
    if (*status == 0) {
        bool known = true;
        switch (tracker->type) {
        case ORV_MGMT_TRACKER_TIME:
            ORV_MGMT_PROV_TRACE("Time tracking\n");
            t = orv_mgmt_prov_new<TimeTracker>(s);
            break;
        case ORV_MGMT_TRACKER_VALTIME_PULSE:
            ORV_MGMT_PROV_TRACE("Valtime Pulse tracking\n");
            if (tracker->args.sample_interval_ms == 0) { /* would never end a sample */
                known = false;
                break;
            }
            t = orv_mgmt_prov_new<ValTimePulseTracker>(s, tracker->args.sample_interval_ms);
            break;
        case ORV_MGMT_TRACKER_VALUE:
            ORV_MGMT_PROV_TRACE("Value tracking\n");
            t = orv_mgmt_prov_new<ValueTracker>(s);
            break;
        default:
            ORV_MGMT_PROV_TRACE("Unknown tracking type: %u\n", (unsigned)tracker->type);
            known = false;
            break;
        }
        if (!known) {
            orv_mgmt_prov_delete(s);
            *status = 10657;
        } else if (t == nullptr) {
            orv_mgmt_prov_delete(s);
            orv_log(ORV_LOG_ERR, 0, "Failed to create new tracker object: type = %u\n", (unsigned)tracker->type);
            *status = 10650;
        } else {
            *status = p->trackValueHandler(n, t);
        }
    }
    leave(request, p, n);
}

void orv_mgmt_prov_lib_get_tracked_values_svr(orv_rpc_request_t *request, orv_mgmt_string_array_t *names,
                                              orv_uint8_t *reset, orv_mgmt_tracked_value_array_t *values,
                                              orv_uint32_t *status)
{
    Provider *p = enter(request, nullptr, nullptr, status);
    if (p == nullptr)
        return;
    *status = p->getTrackedValuesHandler(names, values, *reset != 0);
    /* The reply frees the request's records: keep what to free after it. */
    orv_mgmt_tracked_value_array_t sent = *values;
    leave(request, p, nullptr);
    freeTrackedValueArray(sent.data, sent.size);
}

void orv_mgmt_prov_lib_set_value_svr(orv_rpc_request_t *request, orv_string_t *name, orv_mgmt_value_t *value,
                                     orv_string_t *message, orv_mgmt_generic_t *data, orv_uint32_t *status)
{
    char *n = nullptr;
    Provider *p = enter(request, name, &n, status);
    if (p == nullptr)
        return;
    char *msg = nullptr;
    *status = p->setValueHandler(n, value, &msg, data);
    if (msg == nullptr) { /* the procedure gave none: an empty one */
        msg = (char *)orv_malloc(1, ORV_MEM_POOL_ID__ORV_MAIN);
        if (msg != nullptr)
            msg[0] = '\0';
        else
            *status = 5;
    }
    if (msg != nullptr) {
        size_t len = strlen(msg) + 1;
        message->data = orv_mgmt_prov_array_new<orv_uint8_t>(len);
        if (message->data != nullptr) {
            memcpy(message->data, msg, len);
            message->size = (orv_rpc_arrdim_t)len;
        } else {
            *status = 5; /* an empty message: no length without bytes */
        }
        orv_free(msg, len, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    /* The reply frees the request's records: keep what to free after it. */
    orv_uint8_t *sent_message = message->data;
    orv_mgmt_generic_t sent_data = *data;
    leave(request, p, n);
    orv_mgmt_prov_array_delete(sent_message);
    if (sent_data.size != 0 && sent_data.data != nullptr)
        orv_free(sent_data.data, sent_data.size, ORV_MEM_POOL_ID__ORV_MAIN);
}
