/*
 * A counting gate: at most `limit` callers are admitted at once; the
 * others leave a caller-owned element in a FIFO and their procedure runs
 * on the socket dispatch threads, under their thread context id, when an
 * admitted caller leaves.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_types.h"
#include "net/orv_sock_types.h"

typedef void (*orv_mgr_serialize_proc_t)(void *arg1, void *arg2);

typedef struct orv_mgr_serialize_elem_s {
    orv_mgr_serialize_proc_t proc;
    void *arg1;
    void *arg2;
    struct orv_mgr_serialize_elem_s *next;
    orv_sock_alt_dispatch_data_t dispatch;
    orv_thread_ctxid_t ctxid;
} orv_mgr_serialize_elem_t;

typedef struct orv_mgr_serialize_s {
    orv_mutex_t lock;
    orv_int32_t admitted;
    orv_int32_t limit;
    orv_mgr_serialize_elem_t *head;
    orv_mgr_serialize_elem_t *tail;
} orv_mgr_serialize_t;

orv_status_t orv_mgr_serialize_init(orv_mgr_serialize_t *serial, orv_int32_t limit);
void orv_mgr_serialize_destroy(orv_mgr_serialize_t *serial);
/* 0: admitted (a null gate admits at once); 55: queued, proc runs later. */
orv_status_t orv_mgr_serialize_enter(orv_mgr_serialize_t *serial, orv_mgr_serialize_elem_t *elem,
                                     orv_mgr_serialize_proc_t proc, void *arg1, void *arg2);
/* One admitted caller leaves; queued ones are admitted up to the limit. */
void orv_mgr_serialize_exit(orv_mgr_serialize_t *serial);
