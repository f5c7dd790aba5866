/*
 * Client-call trace records (trace type 43), 56 bytes each: the steps of a
 * generic call, its RPC sends and failures, and status translations. A
 * record is written when the instance's control is on for its kind, or for
 * the operation's own bit (64 + call index) of the control's sets.
 */
#pragma once

#include <cstddef>

#include "common/orv_trace_format.h"
#include "gen_cli/orv_gen_cli.h"

enum : orv_uint32_t {
    ORV_TRACE_CLICALL_START = 0x2b020001,
    ORV_TRACE_CLICALL_END = 0x2b130001,
    ORV_TRACE_CLICALL_VERS_SENT = 0x2b020002,
    ORV_TRACE_CLICALL_VERS_FAILED = 0x2b130002,
    ORV_TRACE_CLICALL_ERRTRANS = 0x2b130003,
};

typedef struct orv_trace_clicall_tracerec_simple_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t event;
    orv_uint32_t unused;
    orv_uint64_t uniq1;
    orv_uint64_t uniq2;
    orv_uint32_t status;
    orv_uint32_t line;
} orv_trace_clicall_tracerec_simple_t;
static_assert(sizeof(orv_trace_clicall_tracerec_simple_t) == 56);
static_assert(offsetof(orv_trace_clicall_tracerec_simple_t, status) == 48);

typedef struct orv_trace_clicall_tracerec_vers_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t event;
    orv_uint32_t vers;
    orv_uint64_t uniq1;
    orv_uint64_t uniq2;
    orv_uint32_t status;
    orv_uint32_t line;
} orv_trace_clicall_tracerec_vers_t;
static_assert(sizeof(orv_trace_clicall_tracerec_vers_t) == 56);

typedef struct orv_trace_clicall_tracerec_errtrans_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t event;
    orv_uint32_t unused;
    orv_uint64_t uniq;
    orv_uint32_t old_status;
    orv_uint32_t new_status;
    orv_uint32_t line;
    orv_uint32_t unused2;
} orv_trace_clicall_tracerec_errtrans_t;
static_assert(sizeof(orv_trace_clicall_tracerec_errtrans_t) == 56);
static_assert(offsetof(orv_trace_clicall_tracerec_errtrans_t, line) == 48);

/* Whether a record of this header code and event would be written. */
orv_bool_t orv_gen_cli_trace_wanted(const orv_gen_cli_t *gc, orv_uint32_t code, orv_uint32_t event);
/* Record fillers (the header's time and context are the trace's to set). */
void orv_gen_cli_trace_fill_simple(orv_trace_clicall_tracerec_simple_t *r, orv_uint32_t code, orv_uint32_t event,
                                   const void *op, orv_status_t status, int line);
void orv_gen_cli_trace_fill_vers(orv_trace_clicall_tracerec_vers_t *r, orv_uint32_t code, orv_uint32_t event,
                                 orv_uint32_t vers, const void *op, orv_uint64_t binding, orv_status_t status,
                                 int line);
void orv_gen_cli_trace_fill_errtrans(orv_trace_clicall_tracerec_errtrans_t *r, orv_uint32_t event, const void *op,
                                     orv_status_t old_status, orv_status_t new_status, int line);
/* Writers: each checks orv_gen_cli_trace_wanted first. */
void orv_gen_cli_trace_simple(const orv_gen_cli_t *gc, orv_uint32_t code, orv_uint32_t event, const void *op,
                              orv_status_t status, int line);
void orv_gen_cli_trace_vers(const orv_gen_cli_t *gc, orv_uint32_t code, orv_uint32_t event, orv_uint32_t vers,
                            const void *op, orv_uint64_t binding, orv_status_t status, int line);
void orv_gen_cli_trace_errtrans(const orv_gen_cli_t *gc, orv_uint32_t event, const void *op, orv_status_t old_status,
                                orv_status_t new_status, int line);
/* A call template's record of its call's outcome (header code, the
 * profile's event at offset ev) at the template's file and line; a failed
 * insertion is counted, logged with log_flags the first and every
 * hundredth time, and changes nothing else. */
void _orv_gen_cli_trace_outcome(const orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, orv_uint32_t code,
                                orv_uint32_t ev, const void *op, orv_status_t status, const char *file, int line,
                                int log_flags);
/* The profile's event number at offset n (0..16 without 5 and 11). */
orv_uint32_t orv_gen_cli_trace_event(const orv_gen_cli_call_profile_t *prof, orv_uint32_t n);
