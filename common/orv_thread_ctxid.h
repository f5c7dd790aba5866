/*
 * Context ids: the id of the work a thread is doing, carried in every trace
 * record so that one request can be followed across threads. Bits 0-59
 * hold the id, bit 62 marks work of lowered priority, 0 means no context.
 * A thread's id lives in a per-thread slot; threads that never set one
 * read 0. Ids are unique within one run of the module: the counter starts
 * at 1 again when the module stops for the last time.
 */
#pragma once

#include "common/orv_types.h"

typedef orv_uint64_t orv_thread_ctxid_t;

#define ORV_THREAD_CTXID_ID_MASK 0x0FFFFFFFFFFFFFFFull
#define ORV_THREAD_CTXID_LOW_PRIORITY (1ull << 62)

/* A new id, never 0, lock-free. */
orv_thread_ctxid_t orv_thread_ctxid_new(void);
/* Makes id the calling thread's context id (failures are logged). */
void orv_thread_ctxid_set(orv_thread_ctxid_t id);
/* The calling thread's context id, 0 when it has none. */
void orv_thread_ctxid_get(orv_thread_ctxid_t *id);
/* Sets bit 62 when the thread has a context id. */
void orv_thread_ctxid_lower_priority(void);
/* True when bit 62 of the thread's context id is clear. */
orv_bool_t orv_thread_ctxid_is_high_priority(void);

/* The layer pattern: the first start creates the per-thread key, the last
 * stop deletes it and sets the counter back to 1. */
orv_status_t orv_thread_ctxid_init(void);
void orv_thread_ctxid_shutdown(void);
orv_bool_t orv_thread_ctxid_check_initted(void);
