/*
 * The RPC layer's fault-injection interface: a table of fault elements
 * says which RPCs (by operation set and call number) are delayed, dropped
 * or failed at one of nine fault points of the RPC path. A matching
 * element is copied into a delayed-event record that the RPC layer
 * queues; the event resumes after the element's delay, or when its event
 * id is posted (a sweeper posts event 0 every two seconds).
 *
 * An element converts to and from the fault service's callout argument
 * byte for byte, so its 64-byte little-endian layout is fixed. Elements
 * arrive from the fault service, so a point above 9 or an argument that
 * is not 64 bytes is refused with 7 when added or converted, and an
 * element with such a point that reaches the firing anyway fires nothing.
 *
 * The table is the caller's and is not locked here; the event hash and
 * freelist have their own locks. Resumes run on the timeout service's
 * threads or on the thread that posts the event.
 */
#pragma once

#include "common/orv_timeout.h"
#include "common/orv_types.h"
#include "fault/orv_fault_types_wire.h"

typedef struct orv_rpc_request_s orv_rpc_request_t;

/* The fault points; the status each returns when it fires. */
typedef orv_uint32_t orv_rpc_fault_point_t;
enum : orv_rpc_fault_point_t {
    ORV_RPC_FAULT_NOTREAL = 0,
    ORV_RPC_FAULT_OUTGOING_DELAY = 1, /* client side: the outgoing request */
    ORV_RPC_FAULT_REPLY_DELAY = 2,    /* client side: its reply */
    ORV_RPC_FAULT_INCOMING_DELAY = 3, /* server side: an incoming request */
    ORV_RPC_FAULT_SVR_REPLY_DELAY = 4,
    ORV_RPC_FAULT_OUTGOING_DROP = 5,
    ORV_RPC_FAULT_REPLY_DROP = 6,
    ORV_RPC_FAULT_INCOMING_DROP = 7,
    ORV_RPC_FAULT_SVR_REPLY_DROP = 8,
    ORV_RPC_FAULT_INCOMING_ERROR = 9, /* the element's status goes back to the caller */
    ORV_RPC_FAULT_POINT_MAX = 9,
};
inline constexpr orv_status_t ORV_E_RPC_FAULT_DROP = 2308;
inline constexpr orv_status_t ORV_E_RPC_FAULT_DELAY = 2309;
inline constexpr orv_status_t ORV_E_RPC_FAULT_ERROR = 2310;
/* Elements of operation sets above this match every RPC at their point. */
inline constexpr orv_uint32_t ORV_RPC_FAULT_OPSET_MATCH_ANY_ABOVE = 100;

/* The part of an element a delayed event keeps. */
typedef struct orv_rpc_fault_inject_elt_head_s {
    orv_uint32_t fault_point;
    orv_uint32_t opset;
    orv_uint32_t call_num; /* 0 matches every call */
    orv_uint8_t unused[28];
    orv_uint32_t delay_sec; /* delay all zero: wait for the event id */
    orv_uint32_t delay_nsec;
    orv_uint32_t event_id;
    orv_uint32_t status; /* returned at point 9 */
} orv_rpc_fault_inject_elt_head_t;

typedef struct orv_rpc_fault_inject_elt_s {
    orv_rpc_fault_inject_elt_head_t head;
    orv_uint32_t verbose; /* log when the fault fires and when its event resumes */
    orv_uint32_t unused2;
} orv_rpc_fault_inject_elt_t;
static_assert(sizeof(orv_rpc_fault_inject_elt_head_t) == 56);
static_assert(sizeof(orv_rpc_fault_inject_elt_t) == 64);

/* The table: a header and the elements after it, in one block. */
typedef struct orv_rpc_fault_inject_arg_s {
    orv_uint32_t count;
    orv_uint32_t capacity;
    orv_uint32_t panic_when_full;
    orv_uint32_t pad;
} orv_rpc_fault_inject_arg_t;
static inline orv_rpc_fault_inject_elt_t *orv_rpc_fault_inject_arg_elts(orv_rpc_fault_inject_arg_t *arg)
{
    return reinterpret_cast<orv_rpc_fault_inject_elt_t *>(arg + 1);
}

typedef struct orv_rpc_debug_event_s orv_rpc_debug_event_t;
typedef void (*orv_rpc_debug_resume_t)(orv_rpc_debug_event_t *event);

/* A fired fault's delayed event, from the event freelist. */
struct orv_rpc_debug_event_s {
    orv_uint32_t event_id;
    orv_rpc_fault_inject_elt_head_t elt; /* with the RPC's operation set and call number */
    orv_uint32_t verbose;
    orv_rpc_debug_resume_t resume;
    orv_rpc_request_t *request;
    orv_uint32_t take_rpc_lock; /* hold the RPC lock around the resume */
    orv_timeout_t timer;
    orv_rpc_debug_event_t *armed_next; /* on the list of events waiting for their timer */
    orv_bool_t armed;
    orv_rpc_debug_event_t *next;      /* freelist link */
    orv_rpc_debug_event_t *hash_next; /* event hash link */
};

/* Started below; the sweeper's default interval. */
inline constexpr orv_uint32_t ORV_RPC_FAULT_SWEEP_INTERVAL_SEC = 2;

orv_status_t orv_rpc_debug_api_init(void);
void orv_rpc_debug_api_shutdown(void *ignored);

/* Room for n elements: 0, or 5 with the table freed and *arg_pp null. */
orv_status_t orv_rpc_fault_inject_arg_get(orv_uint32_t n, orv_rpc_fault_inject_arg_t **arg_pp);
void orv_rpc_fault_inject_arg_put(orv_rpc_fault_inject_arg_t **arg_pp);
/* Appends a copy: 0; 5; 7 for a point above 9. */
orv_status_t orv_rpc_fault_inject_elt_add(const orv_rpc_fault_inject_elt_t *elt, orv_rpc_fault_inject_arg_t **arg_pp);
/* Removes every element of elt's point, operation set and call number:
 * 0 when one was removed, else 8. */
orv_status_t orv_rpc_fault_inject_elt_delete(const orv_rpc_fault_inject_elt_t *elt,
                                             orv_rpc_fault_inject_arg_t **arg_pp);
void orv_rpc_fault_inject_elt_delete_all(orv_rpc_fault_inject_arg_t **arg_pp);
void orv_rpc_fault_inject_print_points(void);
void orv_rpc_fault_inject_print_arg(const orv_rpc_fault_inject_arg_t *arg);

/* Names of points 1 to 9 both ways: NULL and 0 (logged) otherwise. */
const char *orv_rpc_fault_n2s(orv_uint32_t point);
orv_uint32_t orv_rpc_fault_s2n(const char *name);

/* Fires the first element of table (may be null) at *point that matches
 * the event's RPC: its status, or 0. */
orv_status_t orv_rpc_fault_callout(orv_rpc_fault_inject_arg_t *table, orv_rpc_debug_event_t *event,
                                   const orv_uint32_t *point);
/* Fires the element a callout argument carries: as trigger, or 7 for an
 * argument that is not an element. */
orv_status_t orv_rpc_fault_callout_vla(void *ignored, orv_rpc_debug_event_t *event,
                                       const orv_fault_callout_vla_arg_a *callout_args);
/* The point's status (2308, 2309, 2310) when elt matches the event's
 * request, with elt copied into the event; else 0. */
orv_status_t orv_rpc_fault_trigger(orv_rpc_debug_event_t *event, const orv_rpc_fault_inject_elt_t *elt);

/* A delayed-event record from the freelist (null when it is exhausted),
 * zeroed, its timer element ready. */
orv_rpc_debug_event_t *orv_rpc_debug_event_get(void);
/* Queues a fired event: after its delay, or until its id is posted. */
void orv_rpc_fault_add_event(orv_rpc_debug_event_t *event);
/* Resumes every queued event with that id. */
void orv_rpc_debug_post_event(orv_uint32_t event_id);
/* Posts event_id every interval (at once for a zero interval; once with
 * one_shot). Event 0 always uses the default sweep timer, other ids tm. */
void orv_rpc_fault_set_event_sweeper(orv_uint32_t interval_sec, orv_uint32_t interval_nsec, orv_uint32_t event_id,
                                     orv_bool_t one_shot, orv_timeout_t *tm);

/* Element and callout argument, byte for byte: 0; 7 for a size other
 * than 64 or a point above 9. */
orv_status_t orv_rpc_fi_callout_vla_to_elt_arg(const orv_fault_callout_vla_arg_a *callout_args,
                                               orv_rpc_fault_inject_elt_t *rpc_fi_elt);
/* 0, or 5 when the 64 bytes cannot be had. */
orv_status_t orv_rpc_fi_elt_arg_to_callout_vla(const orv_rpc_fault_inject_elt_t *rpc_fi_elt,
                                               orv_fault_callout_vla_arg_a *callout_args);
void orv_rpc_fi_callout_vla_arg_a_free(orv_fault_callout_vla_arg_a *callout_args);
